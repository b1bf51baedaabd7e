// The late-bound client against a class the test program serves itself, so that the client's own rules
// (names, answers, errors, going on after a failure) are seen apart from any component.
#include <gtest/gtest.h>

#include <sstream>

#include "halvorin/automation/AutomationSession.h"
#include "platform/Creation.h"

namespace {

using platform::InvokeKind;
using platform::Variant;
using platform::VarType;

// An interface with an id of its own that adds no members to Dispatch, so whatever the client does
// with it has to go through names and Invoke.
struct Probe : platform::Dispatch {
    static constexpr platform::Guid Iid = platform::GuidOf("{3F1C2B7E-5A0D-4E55-9C1B-2D7A6E0F4B11}");
    using Base = platform::Dispatch;
};

class ProbeObject : public platform::Object<Probe> {
public:
    // Built on first use and shared by all probes; the handlers get the instance as self. The two
    // Value entries have the same id and differ in their InvokeKind, which decides whether a call
    // reads or writes.
    static const platform::DispatchTable<ProbeObject>& Table() {
        static const platform::DispatchTable<ProbeObject> table(
            {"_Probe", Probe::Iid, {}},
            {
                {{"Value", 1, InvokeKind::PropertyGet, VarType::Double, {}},
                 [](ProbeObject& self, std::span<const Variant>) { return Variant(self.value); }},
                {{"Value", 1, InvokeKind::PropertyPut, VarType::Empty, {{"aNum", VarType::Double, false}}},
                 [](ProbeObject& self, std::span<const Variant> args) {
                     // Relies on the parameter being declared as Double: std::get would throw if
                     // the argument still held another type.
                     self.value = std::get<double>(args[0].Value());
                     return Variant();
                 }},
                {{"Join", 2, InvokeKind::Method, VarType::String, {{"a", VarType::String}, {"b", VarType::Any}}},
                 [](ProbeObject&, std::span<const Variant> args) {
                     // Shows how arguments arrive: "x y" and 0.1 give x y|0.1.
                     return Variant(platform::ToText(args[0]) + "|" + platform::ToText(args[1]));
                 }},
                {{"Flag", 3, InvokeKind::PropertyGet, VarType::Bool, {}},
                 [](ProbeObject&, std::span<const Variant>) { return Variant(platform::True16); }},
                {{"Fail", 4, InvokeKind::Method, VarType::Empty, {}},
                 [](ProbeObject&, std::span<const Variant>) -> Variant {
                     // The lambda states its return type because a body that only throws would be
                     // deduced as void.
                     throw platform::ScriptError(5, "the probe's own failure");
                 }},
            },
            "Test.Probe");
        return table;
    }
    platform::Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept override {
        return Table().GetIdOfName(name, dispId);
    }
    platform::Status Invoke(int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                            platform::ErrorInfo* error) noexcept override {
        return Table().Invoke(*this, dispId, kind, args, result, error);
    }

    // Starts at 0, which is how the tests recognise a newly created object.
    double value = 0;
};

class AutomateTest : public testing::Test {
protected:
    // Feeds a whole script to the client and returns all its answers. The library path does not
    // exist, which matters only to commands that concern the library.
    static std::string Run(const std::string& script) {
        std::istringstream in(script);
        std::ostringstream out;
        halvorin::automation::Automate(in, out, "/nonexistent/libpelmorix.so");
        return out.str();
    }

    // Serves the probe in this process for the length of a test, so new Test.Probe needs no
    // library.
    platform::ClassRegistration registration_{platform::GuidOf("{3F1C2B7E-5A0D-4E55-9C1B-2D7A6E0F4B12}"), "Test.Probe",
                                              platform::MakeObject<platform::SimpleFactory<ProbeObject>>()};
};

// Blank and comment lines give no answer, so thirteen lines produce eleven. Member names match in
// any letter case, a true Flag is printed as -1, b starts with its own value of 0, and unload
// answers ok though no library was loaded.
TEST_F(AutomateTest, AnswersEachCommandOnItsLine) {
    EXPECT_EQ(Run("new a Test.Probe\n"
                  "get a Value\n"
                  "put a value 2.5\n"
                  "get a VALUE\n"
                  "\n"
                  "# a comment\n"
                  "call a Join \"x y\" 0.1\n"
                  "call a Join \"t\" True\n"
                  "get a Flag\n"
                  "new b Test.Probe\n"
                  "get b Value\n"
                  "release b\n"
                  "unload\n"),
              "ok\n0\nok\n2.5\nx y|0.1\nt|True\n-1\nok\n0\nok\nok\n");
}

TEST_F(AutomateTest, ReportsEveryFailureAndGoesOn) {
    EXPECT_EQ(Run("new a Test.Probe\n"
                  "call a Fail\n"
                  "get q Value\n"
                  "get a Missing\n"
                  "call a Join \"only one\"\n"
                  "put a Value \"not a number\"\n"
                  "new c No.Such.Class\n"
                  "bogus\n"
                  "release a\n"
                  "release a\n"
                  "canunload\n"
                  "get a Value\n"),
              "ok\n"
              "error 5: the probe's own failure\n"
              "error 5: line 3: no object is named 'q'\n"
              "error 438: Object doesn't support this property or method\n"
              "error 450: Wrong number of arguments or invalid property assignment\n"
              "error 13: Type mismatch\n"
              "error 429: Component can't create object: 'No.Such.Class' is not registered\n"
              "error 5: line 8: unknown command 'bogus'\n"
              "ok\n"
              "error 5: line 10: no object is named 'a'\n"
              "error 5: line 11: library '/nonexistent/libpelmorix.so' is not loaded\n"
              "error 5: line 12: no object is named 'a'\n");
}

TEST_F(AutomateTest, ReplacingANameReleasesTheEarlierObject) {
    // Taken as a baseline because other objects, such as the registered factory, may already be
    // alive.
    const int64_t before = platform::LiveObjectCount();
    std::istringstream in("new a Test.Probe\nput a Value 7\nnew a Test.Probe\nget a Value\n");
    std::ostringstream out;
    {
        // The session is limited to this block so that its end can be observed by the count after
        // it.
        halvorin::automation::AutomationSession session("/nonexistent");
        std::string line;
        while (std::getline(in, line)) out << session.Execute(*halvorin::automation::ParseAutomateLine(line)) << "\n";
        // Two probes were created under the name a, and just one is left.
        EXPECT_EQ(platform::LiveObjectCount(), before + 1);
    }
    // The final 0 comes from the second probe; the first one held 7.
    EXPECT_EQ(out.str(), "ok\nok\nok\n0\n");
    // Ending the session released the object that the script never released itself.
    EXPECT_EQ(platform::LiveObjectCount(), before);
}

}  // namespace
