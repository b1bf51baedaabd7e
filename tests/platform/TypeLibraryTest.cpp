// Type libraries and version information: what is written reads back the same, the rules of dispatch a
// library must keep, and the place of the fault in a damaged resource.
#include <gtest/gtest.h>

#include "platform/TypeLibrary.h"
#include "platform/VersionInfo.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using platform::InvokeKind;
using platform::MemberDescription;
using platform::TypeDescription;
using platform::TypeLibrary;
using platform::VarType;

// Builds known-good values in memory, sends them through their JSON form and back, and compares
// the result field by field. Sample() and SampleVersion() supply those values, and the dispatch
// check damages a new copy of the former for each case. The fault tests work on raw JSON instead:
// string fragments left open at the end are completed by each case, so that a single spot is
// wrong. The expected message is then a fixed prefix plus the place and the reason. Cases refer to
// types and members by index, so the order in which Sample() lists them matters.
constexpr platform::Guid InterfaceId = platform::GuidOf("{11111111-2222-3333-4444-555555555555}");
// Differs from InterfaceId, so a lookup by this id can only match the class.
constexpr platform::Guid ClassId = platform::GuidOf("{66666666-7777-8888-9999-AAAAAAAAAAAA}");

// One interface using every type name and member kind, and the class that offers it.
TypeLibrary Sample() {
    TypeLibrary library;
    library.name = "Sample";
    library.libId = platform::GuidOf("{4A47E93F-4CC6-4A75-A88C-90CF17A29263}");
    library.majorVersion = 2;
    // Two digits, so that the joined text 2.17 shows the minor version is kept as a whole number.
    library.minorVersion = 17;
    library.lcid = 1033;
    library.targetPlatform = std::string(platform::TypeLibraryPlatform);
    library.references.push_back({"stdole", platform::GuidOf("{00020430-0000-0000-C000-000000000046}"), 2, 0, 0});
    TypeDescription interface;
    interface.name = "_Sample";
    interface.guid = InterfaceId;
    interface.flags = {"dual", "hidden"};
    interface.baseName = "IDispatch";
    interface.baseGuid = platform::Dispatch::Iid;
    // The damage cases below address these by position: 0 is Run, 1 and 2 are the two halves of
    // Level, 3 is Flagged. The get and put of Level share id 2, which is allowed because they have
    // one name and different kinds. The put takes its value as a parameter and has the result
    // Empty.
    interface.members = {
        {"Run",
         1,
         InvokeKind::Method,
         VarType::Int32,
         {{"text", VarType::String, true}, {"count", VarType::Int16, false}, {"any", VarType::Any, false}}},
        {"Level", 2, InvokeKind::PropertyGet, VarType::Double, {}},
        {"Level", 2, InvokeKind::PropertyPut, VarType::Empty, {{"value", VarType::Double, true}}},
        {"Flagged", 3, InvokeKind::PropertyGet, VarType::Bool, {}},
        {"Owner", 4, InvokeKind::Method, VarType::Object, {{"of", VarType::Unknown, false}}},
    };
    TypeDescription coclass;
    coclass.kind = TypeDescription::Kind::CoClass;
    coclass.name = "Sample";
    coclass.guid = ClassId;
    coclass.flags = {"creatable"};
    // Name and id both point at the interface above. Erasing that interface is one of the damage
    // cases, so these must keep matching it.
    coclass.defaultInterfaceName = "_Sample";
    coclass.defaultInterfaceGuid = InterfaceId;
    // Interface first, class second: the tests rely on types[0] and types[1] being these.
    library.types = {interface, coclass};
    return library;
}

// Compares two member lists in order, position by position. The size checks are fatal because the
// loops index both lists with one counter, but a fatal failure only leaves this helper: the caller
// goes on with its next type.
void ExpectSameMembers(const std::vector<MemberDescription>& a, const std::vector<MemberDescription>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].name);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].dispId, b[i].dispId);
        EXPECT_EQ(a[i].kind, b[i].kind);
        EXPECT_EQ(a[i].resultType, b[i].resultType);
        // On a mismatch the rest of the members go uncompared too, since this returns from the
        // whole function.
        ASSERT_EQ(a[i].params.size(), b[i].params.size());
        for (size_t p = 0; p < a[i].params.size(); ++p) {
            EXPECT_EQ(a[i].params[p].name, b[i].params[p].name);
            EXPECT_EQ(a[i].params[p].type, b[i].params[p].type);
            EXPECT_EQ(a[i].params[p].byRef, b[i].params[p].byRef);
        }
    }
}

TEST(TypeLibraryJson, ReadsBackWhatItWrote) {
    const TypeLibrary written = Sample();
    // The second argument is the library name that error messages quote, as the fault cases below
    // show. The content comes from the string alone.
    const TypeLibrary read = platform::TypeLibraryFromJson(platform::TypeLibraryToJson(written), "x.so");
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.libId, written.libId);
    EXPECT_EQ(read.VersionText(), "2.17");
    EXPECT_EQ(read.lcid, 1033u);
    EXPECT_EQ(read.targetPlatform, "linux");
    ASSERT_EQ(read.references.size(), 1u);
    EXPECT_EQ(read.references[0].name, "stdole");
    EXPECT_EQ(read.references[0].libId, written.references[0].libId);
    EXPECT_EQ(read.references[0].majorVersion, 2);
    // Must stay fatal, because the loop below indexes two types and the lookup after it takes the
    // address of types[1].
    ASSERT_EQ(read.types.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(written.types[i].name);
        EXPECT_EQ(read.types[i].kind, written.types[i].kind);
        EXPECT_EQ(read.types[i].name, written.types[i].name);
        EXPECT_EQ(read.types[i].guid, written.types[i].guid);
        EXPECT_EQ(read.types[i].flags, written.types[i].flags);
        EXPECT_EQ(read.types[i].baseName, written.types[i].baseName);
        EXPECT_EQ(read.types[i].baseGuid, written.types[i].baseGuid);
        EXPECT_EQ(read.types[i].defaultInterfaceName, written.types[i].defaultInterfaceName);
        EXPECT_EQ(read.types[i].defaultInterfaceGuid, written.types[i].defaultInterfaceGuid);
        ExpectSameMembers(read.types[i].members, written.types[i].members);
    }
    // Compares addresses, not contents: the lookup returns a pointer to the entry inside the
    // library itself.
    EXPECT_EQ(read.FindType(ClassId), &read.types[1]);
    // This id occurs in the library only as the base of _Sample, and a base is not a type of its
    // own, so nothing is found.
    EXPECT_EQ(read.FindType(platform::Dispatch::Iid), nullptr);
}

// Passes the undamaged sample first, so that a later refusal can only come from the damage done to
// it.
TEST(TypeLibraryCheck, RefusesWhatDispatchCannotServe) {
    EXPECT_NO_THROW(platform::CheckTypeLibrary(Sample()));
    // Pairs the expected message with the change that provokes it. The change is a plain function
    // pointer, so the lambdas cannot capture anything.
    struct Case {
        const char* fault;
        void (*damage)(TypeLibrary&);
    };
    // Each case breaks one rule: id 0 is reserved for the default member, one name has one id, one
    // id has one name, a name and kind occur once, and a class needs its default interface in the
    // same library. In the third case Flagged moves from 3 to 2, the id Level already holds.
    const Case cases[] = {
        {"_Sample.Run has the default member's id 0", [](TypeLibrary& l) { l.types[0].members[0].dispId = 0; }},
        {"_Sample.level appears under two dispatch ids",
         [](TypeLibrary& l) {
             // The lower-case spelling shows that names are matched without regard to case: Level
             // has id 2 and level now has id 9, yet they count as one member. The message quotes
             // the later spelling.
             l.types[0].members[2].name = "level";
             l.types[0].members[2].dispId = 9;
         }},
        {"_Sample.Flagged shares its id with Level", [](TypeLibrary& l) { l.types[0].members[3].dispId = 2; }},
        {"_Sample.Level is declared twice",
         [](TypeLibrary& l) { l.types[0].members[2].kind = InvokeKind::PropertyGet; }},
        {"class Sample: its default interface _Sample is missing",
         [](TypeLibrary& l) { l.types.erase(l.types.begin()); }},
    };
    for (const auto& c : cases) {
        // A new sample for each case, so that damage does not pile up.
        TypeLibrary library = Sample();
        c.damage(library);
        EXPECT_SCRIPT_ERROR(platform::CheckTypeLibrary(library), platform::errors::InvalidArgument, c.fault);
    }
}

// A missing key is reported at the object that lacks it, as in types[0], while a bad value is
// reported at the key itself, as in types[0].guid. Indexes count from zero.
TEST(TypeLibraryJson, NamesThePlaceOfAFault) {
    const std::string prefix = "library file 'x.so': section .pelmorix.typelib is malformed at ";
    // Valid up to the value of types, so a case appends the array and the brace that closes the
    // document.
    const std::string head =
        R"({"format": "pelmorix-typelib", "formatVersion": 1, "name": "L", "libid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}",
            "version": "1.0", "lcid": 0, "platform": "linux", "references": [], "types": )";
    // Continues head with one interface and stops at the value of members. A case therefore ends
    // by closing the member list, the interface, the type list and the document, in that order.
    const std::string interface =
        R"([{"kind": "interface", "name": "I", "guid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}", "flags": [],
             "base": {"name": "IDispatch", "guid": "{00020400-0000-0000-C000-000000000046}"}, "members": )";
    // The early cases leave out later keys such as platform and types, so they also fix the order
    // of checking: the format, its version, the library version and the lcid are judged before
    // those keys are missed. The dispId 4294967296 is 2 to the power of 32; cut to 32 bits it
    // would become 0, so it has to be refused rather than shortened.
    const std::pair<std::string, std::string> cases[] = {
        {"{", "the start: not JSON"},
        {R"({"format": "other", "formatVersion": 1})", "the document: not of the format pelmorix-typelib"},
        {R"({"format": "pelmorix-typelib", "formatVersion": 2})", "the document: format version 2 is not supported"},
        {R"({"format": "pelmorix-typelib", "formatVersion": 1, "name": "L", "libid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}",
            "version": "1", "lcid": 0})",
         "the document.version: not MAJOR.MINOR: 1"},
        {R"({"format": "pelmorix-typelib", "formatVersion": 1, "name": "L", "libid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}",
            "version": "1.0", "lcid": -1})",
         "the document.lcid: not a number from 0 to 4294967295"},
        {head + R"([{"kind": "interface", "name": "I", "flags": []}]})", "types[0]: no \"guid\""},
        {head + R"([{"kind": "coclass", "name": "C", "guid": "{nope}", "flags": []}]})",
         "types[0].guid: not a GUID: {nope}"},
        {head + R"([{"kind": "module", "name": "C", "guid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}", "flags": []}]})",
         "types[0].kind: unknown type kind module"},
        {head + R"([{"kind": "coclass", "name": "C", "guid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}", "flags": [],
                     "interfaces": []}]})",
         "types[0]: no default interface"},
        {head + interface + R"([{"name": "M", "dispId": 1, "kind": "event", "result": "Empty", "params": []}]}]})",
         "types[0].members[0].kind: unknown member kind event"},
        {head + interface + R"([{"name": "M", "dispId": 1, "kind": "method", "result": "Currency", "params": []}]}]})",
         "types[0].members[0].result: unknown type Currency"},
        {head + interface +
             R"([{"name": "M", "dispId": 4294967296, "kind": "method", "result": "Empty", "params": []}]}]})",
         "types[0].members[0].dispId: out of range"},
        {head + interface + R"([{"name": "M", "dispId": 1, "kind": "method", "result": "Empty",
                                 "params": [{"name": "p", "type": "Double", "flags": ["in"], "byRef": true}]}]}]})",
         "types[0].members[0].params[0].flags: they do not agree with byRef"},
    };
    for (const auto& [json, fault] : cases)
        EXPECT_SCRIPT_ERROR(platform::TypeLibraryFromJson(json, "x.so"), platform::errors::FileAccess, prefix + fault);
}

TEST(TypeLibraryFile, ALibraryWithoutATypeLibrarySaysSo) {
    // The directory macro must expand to a string literal, since it is joined to the file name at
    // compile time.
    const std::string platformLibrary = PELMORIX_BIN_DIR "/libplatform.so";
    // An absent section has its own message, apart from the one for a malformed section, but the
    // same error number.
    EXPECT_SCRIPT_ERROR(platform::ReadTypeLibrary(platformLibrary), platform::errors::FileAccess,
                        "library file '" + platformLibrary + "': it has no section .pelmorix.typelib");
}

platform::VersionInfo SampleVersion() {
    platform::VersionInfo info;
    // 65535 is the largest value a version part may have; the fault cases below refuse 65536.
    info.fileVersion = {1, 5704, 0, 65535};
    info.productVersion = {2, 0, 3, 4};
    info.fileType = "dll";
    info.fileOs = "linux";
    info.language = 1033;
    info.codePage = 1200;
    // Holds an empty value and quotes that JSON must escape. The keys are not in alphabetical
    // order, so that kept order can be told from sorted order.
    info.strings = {{"ProductName", "Sample"}, {"Empty", ""}, {"Comments", "a \"quoted\" text"}};
    return info;
}

TEST(VersionInfoJson, ReadsBackWhatItWroteInOrder) {
    const platform::VersionInfo written = SampleVersion();
    const platform::VersionInfo read = platform::VersionInfoFromJson(platform::VersionInfoToJson(written), "x.so");
    EXPECT_EQ(read.fileVersion, written.fileVersion);
    EXPECT_EQ(read.productVersion, written.productVersion);
    EXPECT_EQ(read.fileType, "dll");
    EXPECT_EQ(read.fileOs, "linux");
    EXPECT_EQ(read.language, 1033);
    EXPECT_EQ(read.codePage, 1200);
    EXPECT_EQ(read.strings, written.strings);
    // A key with an empty value gives an empty string, whereas an unknown key gives no value at
    // all.
    EXPECT_EQ(read.String("Empty"), std::optional<std::string>(""));
    EXPECT_EQ(read.String("productname"), std::nullopt) << "keys compare exactly";
}

TEST(VersionInfoJson, NamesThePlaceOfAFault) {
    const std::string prefix = "library file 'x.so': section .pelmorix.version is malformed at ";
    // Ends after a comma, so each case goes on with the next key and closes the document itself.
    const std::string head = R"({"format": "pelmorix-version", "formatVersion": 1, "fileVersion": [1, 2, 3, 4], )";
    // Everything before the string tables is valid here, which leaves the tables as the only
    // possible place of the fault.
    const std::string body =
        head + R"("productVersion": [1, 2, 3, 4], "fileType": "dll", "fileOs": "linux", "stringTables": )";
    // The first case offers the header of the other section's format, which must not be accepted
    // here. In the pair case the list ["c"] is the second entry, hence strings[1].
    const std::pair<std::string, std::string> cases[] = {
        {R"({"format": "pelmorix-typelib", "formatVersion": 1})", "the document: not of the format pelmorix-version"},
        {head + R"("productVersion": [1, 2, 3]})", "the document.productVersion: not four numbers"},
        {head + R"("productVersion": [1, 2, 3, 65536]})",
         "the document.productVersion[3]: not a number from 0 to 65535"},
        {body + "[]}", "the document.stringTables: not exactly one string table"},
        {body + R"([{"language": 1033, "codePage": 1200, "strings": [["a", "b"], ["c"]]}]})",
         "stringTables[0].strings[1]: not a pair of strings"},
        {body + R"([{"language": 1033, "strings": []}]})", "stringTables[0]: no \"codePage\""},
    };
    for (const auto& [json, fault] : cases)
        EXPECT_SCRIPT_ERROR(platform::VersionInfoFromJson(json, "x.so"), platform::errors::FileAccess, prefix + fault);
}

}  // namespace
