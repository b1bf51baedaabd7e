// Identifiers, variant coercions and dispatch through a member table.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/Dispatch.h"
#include "platform/Guid.h"
#include "platform/Variant.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using namespace platform;

// Parsing takes digits of either case, with or without the braces, while ToString has one form
// only. That makes its output fit for use as a key or in an error message.
TEST(GuidTest, TextRoundTripsInUpperCaseWithBraces) {
    const char* text = "{1A2b3C4d-5E6f-7081-92a3-B4C5D6E7F809}";
    std::optional<Guid> g = Guid::Parse(text);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->data1, 0x1A2B3C4Du);
    EXPECT_EQ(g->data2, 0x5E6Fu);
    EXPECT_EQ(g->data3, 0x7081u);
    // data4 holds single bytes in the order of the text: 92 A3 from the fourth group, then the six
    // pairs of the last, ending in 09.
    EXPECT_EQ(g->data4[0], 0x92u);
    EXPECT_EQ(g->data4[7], 0x09u);
    EXPECT_EQ(g->ToString(), "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");
    EXPECT_EQ(Guid::Parse(g->ToString()), g);
    EXPECT_EQ(Guid::Parse("1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809"), g);
}

TEST(GuidTest, MalformedTextsAreRefused) {
    for (const char* text : {
             "",
             "{}",
             "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F80}",    // one digit short
             "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F8090}",  // one digit long
             "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809",    // no closing brace
             "1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}",    // no opening brace
             "(1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809)",   // wrong brackets
             "{1A2B3C4D_5E6F-7081-92A3-B4C5D6E7F809}",   // wrong separator
             "{1A2B3C4D-5E6F7-081-92A3-B4C5D6E7F809}",   // separator misplaced
             "{1A2B3C4G-5E6F-7081-92A3-B4C5D6E7F809}",   // not hex
             "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F8 9}",   // blank inside
             "{-1A2B3C4-5E6F-7081-92A3-B4C5D6E7F809}",
         })
        EXPECT_FALSE(Guid::Parse(text)) << text;
}

// A tie goes to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Off the tie the nearer integer
// wins: 2.4999 gives 2 and 2.5001 gives 3.
TEST(VariantTest, DoubleToInt16RoundsHalfToEvenAndOverflows) {
    struct Case {
        double value;
        int16_t expected;
    };
    for (Case c : {Case{2.5, 2},
                   {3.5, 4},
                   {-2.5, -2},
                   {-3.5, -4},
                   {2.4999, 2},
                   {2.5001, 3},
                   {32767.4, 32767},
                   {-32768.5, -32768}})
        EXPECT_EQ(ToInt16(Variant(c.value)), c.expected) << c.value;
    // The range applies to the rounded number. 32767.5 ties between 32767 and the even 32768, goes
    // to 32768 and no longer fits, whereas -32768.5 above goes to the even -32768 and does.
    EXPECT_SCRIPT_ERROR(ToInt16(Variant(32767.5)), errors::Overflow, "Overflow");
    EXPECT_SCRIPT_ERROR(ToInt16(Variant(-32769.0)), errors::Overflow, "Overflow");
    // Narrowing from a wider integer is checked as well; the value is not cut down to its low 16
    // bits.
    EXPECT_SCRIPT_ERROR(ToInt16(Variant(int32_t{40000})), errors::Overflow, "Overflow");
    EXPECT_SCRIPT_ERROR(ToInt32(Variant(3e9)), errors::Overflow, "Overflow");
}

// Blanks around a number are accepted, but the text must be a number as a whole: "1x" is refused,
// and an empty text is a mismatch, not 0.
TEST(VariantTest, TextThatIsNotANumberIsATypeMismatch) {
    EXPECT_EQ(ToInt16(Variant("12")), 12);
    EXPECT_EQ(ToDouble(Variant(" -1.5 ")), -1.5);
    for (const char* text : {"abc", "", "1x"}) {
        EXPECT_SCRIPT_ERROR(ToInt16(Variant(text)), errors::TypeMismatch, "Type mismatch");
        EXPECT_SCRIPT_ERROR(ToDouble(Variant(text)), errors::TypeMismatch, "Type mismatch");
    }
}

TEST(VariantTest, BooleansAreMinusOneAndZero) {
    EXPECT_EQ(ToBool(Variant(int16_t{2})), True16);
    // The value is compared with zero without being rounded first; rounded half to even, -0.5
    // would become 0 and read as false.
    EXPECT_EQ(ToBool(Variant(-0.5)), True16);
    EXPECT_EQ(ToBool(Variant(0.0)), False16);
    EXPECT_EQ(ToBool(Variant("True")), True16);
    EXPECT_EQ(ToBool(Variant("false")), False16);
    // A text that is neither of the two words can still be read as a number, and 0 is false.
    EXPECT_EQ(ToBool(Variant("0")), False16);
    EXPECT_EQ(ToInt16(Variant(True16)), -1);
    EXPECT_EQ(ToDouble(Variant(False16)), 0.0);
    EXPECT_EQ(ToText(Variant(True16)), "True");
    EXPECT_SCRIPT_ERROR(ToBool(Variant("maybe")), errors::TypeMismatch, "Type mismatch");
}

TEST(VariantTest, ObjectsAndNumbersDoNotMix) {
    EXPECT_SCRIPT_ERROR(ToObject(Variant(1.0)), errors::TypeMismatch, "Type mismatch");
    // The reference is null, but the variant still has an object type, so it does not pass for a
    // zero.
    EXPECT_SCRIPT_ERROR(ToDouble(Variant(Ref<Unknown>())), errors::TypeMismatch, "Type mismatch");
    // An empty variant is the exception: it converts to a null object without an error.
    EXPECT_FALSE(ToObject(Variant()));
}

// A slot made by ByRef reports its target's type and value, and a write through Deref lands in the
// target. The slot refers to the variable, so target must outlive it.
TEST(VariantTest, ByReferenceSlotsAnswerForTheirTarget) {
    Variant target(int16_t{7});
    Variant slot = Variant::ByRef(target);
    EXPECT_TRUE(slot.IsByRef());
    EXPECT_EQ(slot.Type(), VarType::Int16);
    EXPECT_EQ(ToDouble(slot), 7.0);
    // Replaces the whole target, type included: the variable that held an Int16 now holds a text.
    slot.Deref() = Variant("x");
    EXPECT_EQ(ToText(target), "x");
    EXPECT_EQ(CoerceTo(slot, VarType::Any), Variant("x"));
    // A slot that refers to nothing raises an error on reading instead of counting as empty.
    EXPECT_SCRIPT_ERROR(ToText(Variant(VariantRef{})), errors::ObjectNotSet, "Object variable not set");
}

// --- dispatch ---

struct Other : Unknown {
    // ThingObject does not implement this interface, so asking it for this identifier has to fail.
    static constexpr Guid Iid = GuidOf("{0D1C6E52-71A4-4F7B-8C0E-3B2E1F000002}");
    using Base = Unknown;
};

struct Thing : Dispatch {
    static constexpr Guid Iid = GuidOf("{0D1C6E52-71A4-4F7B-8C0E-3B2E1F000001}");
    using Base = Dispatch;
};

// A small scriptable object with a property, a method that records its argument and a method that
// fails. Both overrides hand over to one table, and the fields are public so that a test can see
// what a call through the table did to the object.
class ThingObject : public Object<Thing> {
public:
    double level = 1.5;
    std::string lastName;

    Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept override {
        return Table().GetIdOfName(name, dispId);
    }
    Status Invoke(int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                  ErrorInfo* error) noexcept override {
        return Table().Invoke(*this, dispId, kind, args, result, error);
    }

private:
    static const DispatchTable<ThingObject>& Table() {
        using M = Member<ThingObject>;
        // Built on the first call and then shared by all instances, which is why each handler is
        // given the object as an argument instead of capturing it.
        static const DispatchTable<ThingObject> table(
            {"_Thing", Iid, {}},
            {
                M{{"Level", 1, InvokeKind::PropertyGet, VarType::Double, {}},
                  [](ThingObject& t, std::span<const Variant>) { return Variant(t.level); }},
                M{{"Level", 1, InvokeKind::PropertyPut, VarType::Empty, {{"aNum", VarType::Double, true}}},
                  [](ThingObject& t, std::span<const Variant> a) {
                      t.level = ToDouble(a[0]);
                      // A property put has nothing to return; the empty variant is what its caller
                      // gets back.
                      return Variant();
                  }},
                M{{"Rename", 2, InvokeKind::Method, VarType::String, {{"aName", VarType::String, true}}},
                  [](ThingObject& t, std::span<const Variant> a) {
                      t.lastName = ToText(a[0]);
                      return Variant("renamed " + t.lastName);
                  }},
                M{{"Fail", 3, InvokeKind::Method, VarType::Empty, {}},
                  [](ThingObject&, std::span<const Variant>) -> Variant {
                      // Invoke is noexcept, so this must be caught inside the table's Invoke and
                      // leave as a status with an ErrorInfo; escaping further would end the
                      // process.
                      throw ScriptError(14, "The stop mass must be higher than the start mass.");
                  }},
            },
            "Test.Thing");
        return table;
    }
};

// Level has two entries with id 1, and the kind of the call selects the getter or the setter.
// Names match without regard to case but only as a whole, so "Levels" is unknown.
TEST(DispatchTest, NamesAreFoundIgnoringCaseAndGetAndPutShareOne) {
    Ref<ThingObject> thing = MakeObject<ThingObject>();
    int32_t id = 0;
    EXPECT_EQ(thing->GetIdOfName("LEVEL", id), status::Ok);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(thing->GetIdOfName("rename", id), status::Ok);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(thing->GetIdOfName("Levels", id), status::UnknownName);

    EXPECT_EQ(InvokeByName(*thing, "level", InvokeKind::PropertyGet), Variant(1.5));
    Variant args[] = {Variant("2.25")};  // coerced to the declared double
    EXPECT_EQ(InvokeByName(*thing, "Level", InvokeKind::PropertyPut, args), Variant());
    EXPECT_EQ(thing->level, 2.25);
    EXPECT_EQ(InvokeByName(*thing, "LeVeL", InvokeKind::PropertyGet), Variant(2.25));
}

TEST(DispatchTest, CallerErrorsBecomeStandardErrors) {
    Ref<ThingObject> thing = MakeObject<ThingObject>();
    EXPECT_SCRIPT_ERROR(InvokeByName(*thing, "Nothing", InvokeKind::Method), errors::NoSuchMember,
                        "Object doesn't support this property or method");
    // The name exists, but only as a method. Asking for it as a property gives the same error as a
    // name that does not exist.
    EXPECT_SCRIPT_ERROR(InvokeByName(*thing, "Rename", InvokeKind::PropertyGet), errors::NoSuchMember,
                        "Object doesn't support this property or method");
    EXPECT_SCRIPT_ERROR(InvokeByName(*thing, "Rename", InvokeKind::Method), errors::WrongArgumentCount,
                        "Wrong number of arguments or invalid property assignment");
    Variant two[] = {Variant(1.0), Variant(2.0)};
    EXPECT_SCRIPT_ERROR(InvokeByName(*thing, "Level", InvokeKind::PropertyPut, two), errors::WrongArgumentCount,
                        "Wrong number of arguments or invalid property assignment");
    Variant notNumber[] = {Variant("abc")};
    EXPECT_SCRIPT_ERROR(InvokeByName(*thing, "Level", InvokeKind::PropertyPut, notNumber), errors::TypeMismatch,
                        "Type mismatch");
    // Neither failed put reached the stored value: the argument count and the coercion are settled
    // before the assignment.
    EXPECT_EQ(thing->level, 1.5);
}

// Follows one error both ways: the direct Invoke reports it as a status plus a filled ErrorInfo,
// and InvokeByName turns that pair back into a ScriptError with the same number and text.
TEST(DispatchTest, AMemberErrorCrossesAsExceptionStatusAndComesBackUnchanged) {
    Ref<ThingObject> thing = MakeObject<ThingObject>();
    ErrorInfo error;
    Variant result;
    EXPECT_EQ(thing->Invoke(3, InvokeKind::Method, {}, &result, &error), status::Exception);
    EXPECT_EQ(error.number, 14);
    EXPECT_EQ(error.description, "The stop mass must be higher than the start mass.");
    // The source is the name passed last to the table's constructor, not the interface name
    // "_Thing".
    EXPECT_EQ(error.source, "Test.Thing");
    EXPECT_SCRIPT_ERROR(InvokeByName(*thing, "fail", InvokeKind::Method), 14,
                        "The stop mass must be higher than the start mass.");
}

// An ErrorInfo number of 0 would look like no error, so the status itself becomes the number. A
// description is kept if there is one; without it the text is "Automation error".
TEST(DispatchTest, AFailureWithoutANumberIsNeverReadAsSuccess) {
    EXPECT_SCRIPT_ERROR(throw ErrorFromStatus(status::Exception, {}), status::Exception, "Automation error");
    EXPECT_SCRIPT_ERROR(throw ErrorFromStatus(status::Exception, {0, "lost", ""}), status::Exception, "lost");
    EXPECT_SCRIPT_ERROR(throw ErrorFromStatus(status::Fail, {}), status::Fail, "Automation error");
}

// Every boundary reads a caught failure through this one translation; a caller must see the same number and
// text whichever boundary it crossed.
TEST(ErrorTranslationTest, EachKindOfFailureHasOneNumberAndText) {
    struct Case {
        const char* what;
        // An exception_ptr can carry anything that can be thrown, so one list covers script
        // errors, standard exceptions and a plain int.
        std::exception_ptr caught;
        int32_t number;
        std::string description;
        Status entryStatus;  // what an entry point answers, with status::Fail as its own failure
    };
    // The entry status depends on whether the number is itself a failure status. 33 is not, so the
    // entry point's own failure is answered; errors::Abort is, so it passes unchanged. Out of
    // memory differs on each side: errors::OutOfMemory as a number, status::OutOfMemory as a
    // status.
    const Case cases[] = {
        {"a script error keeps its own", std::make_exception_ptr(ScriptError(33, "No base peaks")), 33, "No base peaks",
         status::Fail},
        {"a failure status stays a status", std::make_exception_ptr(ScriptError(errors::Abort, "Operation aborted")),
         errors::Abort, "Operation aborted", errors::Abort},
        {"out of memory is 7", std::make_exception_ptr(std::bad_alloc()), errors::OutOfMemory, "Out of memory",
         status::OutOfMemory},
        {"any other exception is E_FAIL with its text", std::make_exception_ptr(std::runtime_error("disk on fire")),
         status::Fail, "disk on fire", status::Fail},
        {"a foreign throw is E_FAIL", std::make_exception_ptr(42), status::Fail, "Unexpected failure", status::Fail},
    };
    // Reads the same caught exception three ways, so the record, the rethrown error and the status
    // cannot drift apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::ErrorNumberAndText info = platform::ToErrorInfo(c.caught);
        EXPECT_EQ(info.number, c.number);
        EXPECT_EQ(info.description, c.description);
        EXPECT_SCRIPT_ERROR(throw platform::ToScriptError(c.caught), c.number, c.description);
        EXPECT_EQ(platform::StatusOfCaught(c.caught, status::Fail), c.entryStatus);
    }
    EXPECT_STREQ(platform::StandardErrorText(errors::OutOfMemory), "Out of memory");
}

TEST(DispatchTest, ByReferenceArgumentsAreReadThrough) {
    Ref<ThingObject> thing = MakeObject<ThingObject>();
    Variant name("alpha");
    Variant args[] = {Variant::ByRef(name)};
    EXPECT_EQ(InvokeByName(*thing, "Rename", InvokeKind::Method, args), Variant("renamed alpha"));
    EXPECT_EQ(thing->lastName, "alpha");

    // Reading through the reference comes before coercion: the slot leads to an Int16 of 4, which
    // reaches the Double property as 4.0.
    Variant level(int16_t{4});
    Variant put[] = {Variant::ByRef(level)};
    InvokeByName(*thing, "Level", InvokeKind::PropertyPut, put);
    EXPECT_EQ(thing->level, 4.0);
}

// As and TryAs ask the object itself, so a plain Unknown reference still leads to its derived
// interfaces. For an interface the object lacks, As throws.
TEST(DispatchTest, InterfacesAreFoundByIdentifier) {
    Ref<ThingObject> thing = MakeObject<ThingObject>();
    Ref<Unknown> unknown = thing.As<Unknown>();
    EXPECT_TRUE(unknown.TryAs<Dispatch>());
    EXPECT_TRUE(unknown.TryAs<Thing>());
    EXPECT_SCRIPT_ERROR(unknown.As<Other>(), errors::TypeMismatch, "Type mismatch");
    // A null reference has no object to ask, so As fails with a different error, even for a base
    // interface.
    EXPECT_SCRIPT_ERROR(Ref<Thing>().As<Dispatch>(), errors::ObjectNotSet, "Object variable not set");
}

}  // namespace
