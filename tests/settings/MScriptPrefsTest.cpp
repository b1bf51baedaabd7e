/*
 * Exercises MScriptPrefs on a store file that starts out absent for each test, first through its
 * C++ accessors and then by name through dispatch. Values pass from the store into an object when
 * it is created, are changed in memory by the puts, and go back to the store with SavePrefs. The
 * tests therefore seed text with Store before Create, and look at Stored or at a second object
 * after a save. Refusals are checked by error number and text, along with the values that must
 * survive them. One test runs several threads to show that a save is a single unit to its readers.
 */
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/ErrorDetail.h"
#include "settings/ComponentObjects.h"
#include "settings/MScriptPrefs.h"
#include "tests/settings/SettingsFixture.h"
#include "tests/support/ErrorMatchers.h"

namespace pelmorix::test {
namespace {

using platform::Bool16;
using platform::InvokeKind;
using platform::Variant;
using platform::VarType;

// These texts are compared in full, for direct calls and for calls through dispatch, so a change
// of wording in the class must be made here too. They go with error numbers 34, 14 and 55 in this
// order.
constexpr const char* ThresholdText = "The intensity threshold must be set to 1 count or more.";
constexpr const char* StopMassText = "The stop mass must be higher than the start mass.";
constexpr const char* ChannelText = "The valid ADC channel number is a number from 1 to 16.";

using MScriptPrefsTest = SettingsTest;

TEST_F(MScriptPrefsTest, EmptyStoreGivesTheDefaultsAndWritesNothing) {
    auto prefs = MScriptPrefs::Create();
    EXPECT_EQ(prefs->massTol(), 0.5);
    EXPECT_EQ(prefs->MinMass(), 100);
    EXPECT_EQ(prefs->MaxMass(), 1000);
    EXPECT_EQ(prefs->BPCThreshold(), 10);
    EXPECT_EQ(prefs->UseADC(), platform::False16);
    EXPECT_EQ(prefs->ADCChannel(), 1);
    // The fixture sets a path but creates no file there, so its absence shows that creating and
    // reading an object wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(storePath_));
}

// One pair of regional separators and the text they give the mass tolerance. Of the six defaults
// it alone has a fraction, so the other expected texts are the same in both cases.
struct SeparatorCase {
    char32_t decimal;
    char32_t grouping;
    const char* massTolText;
};

class SavePrefsTexts : public MScriptPrefsTest, public testing::WithParamInterface<SeparatorCase> {};

TEST_P(SavePrefsTexts, FreshObjectWritesTheSixKeys) {
    // The separators must be in place before the save, which forms the texts with them. The
    // fixture restores the period after the test.
    platform::SetRegionalSettings({GetParam().decimal, GetParam().grouping});
    MScriptPrefs::Create()->SavePrefs();
    EXPECT_EQ(Stored("Mass Tolerance"), GetParam().massTolText);
    EXPECT_EQ(Stored("Start Mass"), "100");
    EXPECT_EQ(Stored("Stop Mass"), "1000");
    EXPECT_EQ(Stored("Threshold (counts)"), "10");
    EXPECT_EQ(Stored("Overlay ADC"), "0");
    EXPECT_EQ(Stored("ADC Channel"), "1");
    // What one object wrote, the next reads back under the same regional settings.
    EXPECT_EQ(MScriptPrefs::Create()->massTol(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Separators, SavePrefsTexts,
                         testing::Values(SeparatorCase{U'.', U',', "0.5"}, SeparatorCase{U',', U'.', "0,5"}));

TEST_F(MScriptPrefsTest, SavedValuesRoundTripWithFifteenDigits) {
    auto prefs = MScriptPrefs::Create();
    // As a double this sum is 0.30000000000000004. Rounded to fifteen significant digits it is
    // stored as "0.3", and so reads back as the neighbouring double 0.3 and not as the sum itself.
    prefs->massTol(0.1 + 0.2);
    // Exactly fifteen significant digits, the longest value here that must come back unchanged.
    prefs->MinMass(123.456789012345);
    prefs->MaxMass(1e16);
    prefs->BPCThreshold(1.00001);
    prefs->UseADC(platform::True16);
    prefs->ADCChannel(16);
    prefs->SavePrefs();
    EXPECT_EQ(Stored("Mass Tolerance"), "0.3");
    EXPECT_EQ(Stored("Overlay ADC"), "1");
    EXPECT_EQ(Stored("ADC Channel"), "16");

    // A new object has nothing but the store to take these values from, so this checks the written
    // text and its parsing together.
    auto again = MScriptPrefs::Create();
    EXPECT_EQ(again->massTol(), 0.3);
    EXPECT_EQ(again->MinMass(), 123.456789012345);
    EXPECT_EQ(again->MaxMass(), 1e16);
    EXPECT_EQ(again->BPCThreshold(), 1.00001);
    EXPECT_EQ(again->UseADC(), platform::True16);
    EXPECT_EQ(again->ADCChannel(), 16);
}

// The stored text is converted to a whole number first and then compared with 1. Surrounding
// blanks do not matter, while 2 and -1 count as off although they are not zero.
TEST_F(MScriptPrefsTest, OverlayIsOnOnlyForAStoredOne) {
    const std::pair<const char*, Bool16> cases[] = {
        {"1", platform::True16},   {"0", platform::False16},  {"2", platform::False16},
        {"-1", platform::False16}, {" 1 ", platform::True16}, {"1.5", platform::False16},  // 1.5 rounds to 2
    };
    for (const auto& [text, expected] : cases) {
        Store("Overlay ADC", text);
        EXPECT_EQ(MScriptPrefs::Create()->UseADC(), expected) << "stored \"" << text << "\"";
    }
}

// The range checks belong to the puts, not to loading. Stop mass 50 against start mass 2000,
// threshold 0 and channel 99 would each be refused as a put, yet all load as stored. Code that
// reads these properties cannot rely on the ranges.
TEST_F(MScriptPrefsTest, LoadingTakesStoredValuesPastThePutChecks) {
    Store("Start Mass", "2000");
    Store("Stop Mass", "50");
    Store("Threshold (counts)", "0");
    Store("ADC Channel", "99");
    auto prefs = MScriptPrefs::Create();
    EXPECT_EQ(prefs->MinMass(), 2000);
    EXPECT_EQ(prefs->MaxMass(), 50);
    EXPECT_EQ(prefs->BPCThreshold(), 0);
    EXPECT_EQ(prefs->ADCChannel(), 99);
}

// A key, a text it cannot hold and the error number expected. 13 is for text that is not a number;
// 6 is for a number outside 32 bits, as 3000000000 is above 2147483647 and -2147483649 is one
// below the minimum.
struct CorruptCase {
    const char* key;
    const char* text;
    int32_t number;
};

TEST_F(MScriptPrefsTest, StoredTextThatDoesNotConvertFailsCreation) {
    const CorruptCase cases[] = {
        {"Mass Tolerance", "", 13},       {"Start Mass", "abc", 13},         {"Stop Mass", "1000 amu", 13},
        {"Threshold (counts)", "1e", 13}, {"Overlay ADC", "yes", 13},        {"ADC Channel", "one", 13},
        {"ADC Channel", "3000000000", 6}, {"Overlay ADC", "-2147483649", 6},
    };
    // Taken before the loop so that each failed creation can be shown to leave no half-built
    // object in the count.
    const int64_t live = LiveComponentObjects();
    for (const auto& c : cases) {
        // Starts each case from an empty store. Otherwise the bad text of an earlier case would
        // still be there and could be the one that fails the creation.
        std::filesystem::remove(storePath_);
        Store(c.key, c.text);
        try {
            MScriptPrefs::Create();
            ADD_FAILURE() << c.key << " = \"" << c.text << "\" was accepted";
        } catch (const platform::ScriptError& e) {
            // The host gets the platform's own text; where the text was found is the error's detail.
            EXPECT_EQ(e.Number(), c.number) << c.key;
            EXPECT_EQ(e.Description(), c.number == 13 ? "Type mismatch" : "Overflow");
            // The detail is fetched by the number of the error just caught. It must name the key,
            // the quoted text and the store's path, none of which appear in the description the
            // host sees.
            const auto detail = platform::TakeErrorDetail(c.number);
            ASSERT_TRUE(detail) << c.key;
            for (const std::string& part : {std::string(c.key), "\"" + std::string(c.text) + "\"", storePath_})
                EXPECT_NE(detail->find(part), std::string::npos) << *detail;
        }
        EXPECT_EQ(LiveComponentObjects(), live);
    }
}

// The channel is held in 32 bits but read as 16, whose maximum is 32767. So 40000 passes at
// creation and fails at the read; the second read shows that the first failure changed nothing.
TEST_F(MScriptPrefsTest, StoredChannelBeyondSixteenBitsLoadsButEveryReadOverflows) {
    Store("ADC Channel", "40000");
    auto prefs = MScriptPrefs::Create();
    EXPECT_SCRIPT_ERROR(prefs->ADCChannel(), 6, "Overflow");
    EXPECT_SCRIPT_ERROR(prefs->ADCChannel(), 6, "Overflow");
    // Saving keeps the 32-bit value rather than losing it.
    Store("ADC Channel", "7");
    // The store now says 7, so finding 40000 afterwards proves that the save wrote the object's
    // own value.
    prefs->SavePrefs();
    EXPECT_EQ(Stored("ADC Channel"), "40000");
    // A valid put replaces the oversized value, and reads work again.
    prefs->ADCChannel(3);
    EXPECT_EQ(prefs->ADCChannel(), 3);
}

TEST_F(MScriptPrefsTest, PutChecksAtTheirBoundaries) {
    auto prefs = MScriptPrefs::Create();
    prefs->BPCThreshold(1);
    EXPECT_EQ(prefs->BPCThreshold(), 1);
    EXPECT_SCRIPT_ERROR(prefs->BPCThreshold(0.999), 34, ThresholdText);
    // Every ordered comparison with NaN is false, so a check written as "value < 1" would let it
    // through. The put has to refuse whatever is not known to be 1 or more.
    EXPECT_SCRIPT_ERROR(prefs->BPCThreshold(std::numeric_limits<double>::quiet_NaN()), 34, ThresholdText);
    EXPECT_SCRIPT_ERROR(prefs->BPCThreshold(-5), 34, ThresholdText);
    EXPECT_EQ(prefs->BPCThreshold(), 1);

    // The start mass is still the default 100. An equal stop mass is refused, because the
    // comparison is strict.
    EXPECT_SCRIPT_ERROR(prefs->MaxMass(100), 14, StopMassText);
    EXPECT_SCRIPT_ERROR(prefs->MaxMass(std::numeric_limits<double>::quiet_NaN()), 14, StopMassText);
    EXPECT_EQ(prefs->MaxMass(), 1000);
    // The smallest double above 100 is accepted, which fixes the boundary with no tolerance around
    // it.
    prefs->MaxMass(std::nextafter(100.0, 200.0));
    EXPECT_EQ(prefs->MaxMass(), std::nextafter(100.0, 200.0));

    // 0 and 17 lie just outside the range 1 to 16; the other two cover a negative number and the
    // 16-bit maximum.
    for (int16_t channel : {int16_t{0}, int16_t{17}, int16_t{-1}, int16_t{32767}})
        EXPECT_SCRIPT_ERROR(prefs->ADCChannel(channel), 55, ChannelText);
    prefs->ADCChannel(16);
    EXPECT_EQ(prefs->ADCChannel(), 16);
    prefs->ADCChannel(1);
    EXPECT_EQ(prefs->ADCChannel(), 1);

    // The refusals left everything else as it was.
    EXPECT_EQ(prefs->MinMass(), 100);
    EXPECT_EQ(prefs->massTol(), 0.5);
}

// The start mass put makes no comparison, so an object can hold a start above its stop. The rule
// is applied when a stop mass is put, against the start held at that moment.
TEST_F(MScriptPrefsTest, StartMassIsComparedOnlyByTheNextStopMassPut) {
    auto prefs = MScriptPrefs::Create();
    prefs->MinMass(5000);  // above the stop mass: held
    EXPECT_EQ(prefs->MinMass(), 5000);
    EXPECT_EQ(prefs->MaxMass(), 1000);
    // 4000 is well above the old stop mass, but it is compared with the start mass of 5000 and
    // refused. Putting the stop before lowering the start would fail in the same way.
    EXPECT_SCRIPT_ERROR(prefs->MaxMass(4000), 14, StopMassText);
    prefs->MinMass(500);  // the dialog's order: start first, then stop against the new start
    prefs->MaxMass(600);
    EXPECT_EQ(prefs->MaxMass(), 600);
    prefs->massTol(-3);  // no check at all
    EXPECT_EQ(prefs->massTol(), -3);
}

// The flag is reduced to one or zero in the saved text, not in the object: 5 reads back as 5 but
// is stored as "1". An object created later then reads True16, not 5.
TEST_F(MScriptPrefsTest, OverlayFlagIsHeldAsGivenAndSavedAsOneOrZero) {
    auto prefs = MScriptPrefs::Create();
    const std::pair<int16_t, const char*> cases[] = {{1, "1"}, {5, "1"}, {-1, "1"}, {0, "0"}};
    for (const auto& [value, text] : cases) {
        prefs->UseADC(Bool16{value});
        EXPECT_EQ(prefs->UseADC().value, value);
        prefs->SavePrefs();
        EXPECT_EQ(Stored("Overlay ADC"), text) << value;
    }
}

// An object takes its values at creation and does not follow the store afterwards. A save by one
// object is therefore unseen by those already alive.
TEST_F(MScriptPrefsTest, ObjectsShareOnlyWhatWasSavedBeforeTheirCreation) {
    auto first = MScriptPrefs::Create();
    auto second = MScriptPrefs::Create();
    first->MinMass(250);
    EXPECT_EQ(second->MinMass(), 100);
    first->SavePrefs();
    EXPECT_EQ(second->MinMass(), 100);
    EXPECT_EQ(MScriptPrefs::Create()->MinMass(), 250);
    // The last save wins, key by key.
    second->SavePrefs();
    // The second object never changed its start mass, yet its save wrote the 100 it had loaded
    // over the 250. A save writes unchanged values as well.
    EXPECT_EQ(Stored("Start Mass"), "100");
}

TEST_F(MScriptPrefsTest, FailingSaveRaisesTheStoreErrorAndKeepsFileAndValues) {
    auto prefs = MScriptPrefs::Create();
    prefs->MinMass(321);
    // Puts a valid entry in the file before it is spoiled. It has to come first, since Store
    // writes to the same file.
    Store("Start Mass", "100");
    // A store the platform cannot parse is never overwritten.
    {
        std::ofstream out(storePath_, std::ios::app);
        out << "this line is no part of a store\n";
    }
    const std::string before = StoreFileContents();
    EXPECT_SCRIPT_ERROR_NUMBER(prefs->SavePrefs(), platform::errors::FileAccess);
    EXPECT_EQ(StoreFileContents(), before);
    // The failed save leaves the object as it was, so the unsaved 321 is still there for the
    // caller.
    EXPECT_EQ(prefs->MinMass(), 321);
    EXPECT_EQ(prefs->MaxMass(), 1000);
}

// Eight writers saving their own consistent set of six while a reader takes snapshots: a snapshot is always
// one writer's whole save (with six separate writes, about one in five was a mixture, some with the start
// mass at or above the stop mass).
TEST_F(MScriptPrefsTest, ConcurrentSavesNeverMix) {
    // Every value of a set is derived from the writer's number w. Writer 3 saves masses 103 and
    // 1003, tolerance 3.5, threshold 13, channel 4 and the flag on. The highest channel is 8,
    // within the allowed range.
    constexpr int kWriters = 8, kSaves = 25;
    std::atomic<int> running{kWriters};
    // One slot for each writer and the last for the reader. No two threads touch the same slot, so
    // no lock is needed.
    std::vector<std::string> problems(kWriters + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            // An exception that leaves a thread's function ends the whole process, so script
            // errors are kept as text and checked after the joins.
            try {
                auto prefs = MScriptPrefs::Create();  // used on this thread only, as the object's apartment asks
                for (int i = 0; i < kSaves; ++i) {
                    // The start mass goes first because the stop mass put compares with it.
                    prefs->MinMass(100 + w);
                    prefs->MaxMass(1000 + w);
                    prefs->massTol(0.5 + w);
                    prefs->BPCThreshold(10 + w);
                    prefs->ADCChannel(static_cast<int16_t>(1 + w));
                    prefs->UseADC(w % 2 ? platform::True16 : platform::False16);
                    prefs->SavePrefs();
                }
            } catch (const platform::ScriptError& e) {
                problems[w] = e.Description();
            }
            // Stands outside the try block so that a writer stopped by a script error is counted
            // off too. Otherwise the reader would loop forever.
            --running;
        });
    }
    // Plain integers are enough: the reader thread alone changes them, and they are looked at here
    // after it has been joined.
    int snapshots = 0, mixtures = 0;
    threads.emplace_back([&] {
        try {
            // The second condition gives at least one snapshot even if all writers finish before
            // the reader starts.
            while (running > 0 || snapshots == 0) {
                auto prefs = MScriptPrefs::Create();
                ++snapshots;
                // Recovers the writer's number from the start mass and tests the other five values
                // against it. A start of 103 gives w = 3, so a stop mass of 1005 beside it would
                // be a mixture.
                const double w = prefs->MinMass() - 100;
                const bool whole = prefs->MaxMass() == 1000 + w && prefs->massTol() == 0.5 + w &&
                                   prefs->BPCThreshold() == 10 + w && prefs->ADCChannel() == 1 + w &&
                                   (prefs->UseADC().value != 0) == (static_cast<int>(w) % 2 == 1);
                // Before the first save the store holds nothing: the defaults are writer 0's set but the flag.
                if (!whole && !(w == 0 && prefs->massTol() == 0.5 && prefs->MaxMass() == 1000)) ++mixtures;
            }
        } catch (const platform::ScriptError& e) {
            problems[kWriters] = e.Description();
        }
    });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& problem : problems) EXPECT_EQ(problem, "");
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(mixtures, 0) << "of " << snapshots << " snapshots";
}

// SavePrefs on a read-only store raises the store's error rather than answering ok over a replaced file.
TEST_F(MScriptPrefsTest, SaveIntoAReadOnlyStoreFails) {
    Store("Start Mass", "100");
    // Takes write permission from the file but not from its folder, where a new file could still
    // be renamed over it. The save has to respect the mode of the file itself.
    ASSERT_EQ(chmod(storePath_.c_str(), 0444), 0);
    const std::string before = StoreFileContents();
    auto prefs = MScriptPrefs::Create();
    prefs->MinMass(200);
    EXPECT_SCRIPT_ERROR_NUMBER(prefs->SavePrefs(), platform::errors::FileAccess);
    EXPECT_EQ(StoreFileContents(), before);
    // Loading still works on the read-only file and finds the old value.
    EXPECT_EQ(MScriptPrefs::Create()->MinMass(), 100);
}

TEST_F(MScriptPrefsTest, CountsAsALiveComponentObject) {
    // The test compares with this starting count, not with zero, so it does not depend on what
    // else is alive.
    const int64_t before = LiveComponentObjects();
    {
        auto prefs = MScriptPrefs::Create();
        EXPECT_EQ(LiveComponentObjects(), before + 1);
    }
    EXPECT_EQ(LiveComponentObjects(), before);
}

// --- dispatch ---

TEST_F(MScriptPrefsTest, InterfaceDescriptionListsTheMembersInOrder) {
    const auto& description = MScriptPrefs::Description();
    EXPECT_EQ(description.name, "_MScriptPrefs");
    EXPECT_EQ(description.iid, MScriptPrefsInterfaceId);
    struct Expected {
        const char* name;
        InvokeKind kind;
        VarType type;
        const char* param;
    };
    // The loop below relies on the order: each put stands directly after the get of the same name.
    // For a put, the type is that of its parameter, as a put has no result.
    const Expected expected[] = {
        {"SavePrefs", InvokeKind::Method, VarType::Empty, nullptr},
        {"UseADC", InvokeKind::PropertyGet, VarType::Bool, nullptr},
        {"UseADC", InvokeKind::PropertyPut, VarType::Bool, "doUse"},
        {"massTol", InvokeKind::PropertyGet, VarType::Double, nullptr},
        {"massTol", InvokeKind::PropertyPut, VarType::Double, "aNum"},
        {"BPCThreshold", InvokeKind::PropertyGet, VarType::Double, nullptr},
        {"BPCThreshold", InvokeKind::PropertyPut, VarType::Double, "aNum"},
        {"MinMass", InvokeKind::PropertyGet, VarType::Double, nullptr},
        {"MinMass", InvokeKind::PropertyPut, VarType::Double, "aNum"},
        {"MaxMass", InvokeKind::PropertyGet, VarType::Double, nullptr},
        {"MaxMass", InvokeKind::PropertyPut, VarType::Double, "aNum"},
        {"ADCChannel", InvokeKind::PropertyGet, VarType::Int16, nullptr},
        {"ADCChannel", InvokeKind::PropertyPut, VarType::Int16, "aNum"},
    };
    // Stops the test on a difference in length, because the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(description.members.size(), std::size(expected));
    std::vector<int32_t> ids;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& m = description.members[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_EQ(m.kind, expected[i].kind);
        EXPECT_NE(m.dispId, 0);
        if (m.kind == InvokeKind::PropertyPut) {
            // A get and its put are one property to a caller and share one id. The index i - 1 is
            // valid because the first entry is a method.
            EXPECT_EQ(m.dispId, description.members[i - 1].dispId);
            EXPECT_EQ(m.resultType, VarType::Empty);
            ASSERT_EQ(m.params.size(), 1u);
            EXPECT_EQ(m.params[0].name, expected[i].param);
            EXPECT_EQ(m.params[0].type, expected[i].type);
            EXPECT_TRUE(m.params[0].byRef);
        } else {
            EXPECT_EQ(m.resultType, expected[i].type);
            EXPECT_TRUE(m.params.empty());
            // Puts are left out, since they repeat the id of their get. The ids are sorted
            // afterwards because adjacent_find compares neighbours only.
            ids.push_back(m.dispId);
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two members share a dispatch id";
}

TEST_F(MScriptPrefsTest, EveryPropertyByNameThroughDispatch) {
    auto object = MScriptPrefs::Create();
    auto dispatch = object.As<platform::Dispatch>();
    ASSERT_TRUE(object.TryAs<_MScriptPrefs>());

    struct Case {
        const char* name;
        Variant put;  // what the caller passes, by reference
        Variant get;  // what comes back
    };
    // The put types differ on purpose from the property types: the 16-bit 2 comes back as the
    // double 2.0, and the double 12.0 as a 16-bit 12. The start mass row comes before the stop
    // mass, so 750.5 is checked against 200.
    const Case cases[] = {
        {"MinMass", Variant(200.0), Variant(200.0)},
        {"maxmass", Variant("750.5"), Variant(750.5)},  // names without regard to case; text converts
        {"massTol", Variant(int16_t{2}), Variant(2.0)},
        {"BPCThreshold", Variant(int32_t{25}), Variant(25.0)},
        {"ADCChannel", Variant(12.0), Variant(int16_t{12})},
        {"UseADC", Variant(platform::True16), Variant(platform::True16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference points at this copy, so a put that wrote through it would show as a
        // difference from c.put.
        Variant callers = c.put;
        Variant args[] = {Variant::ByRef(callers)};
        platform::InvokeByName(*dispatch, c.name, InvokeKind::PropertyPut, args);
        EXPECT_EQ(callers, c.put) << "the put changed its by-reference argument";
        EXPECT_EQ(platform::InvokeByName(*dispatch, c.name, InvokeKind::PropertyGet), c.get);
    }
    platform::InvokeByName(*dispatch, "SavePrefs", InvokeKind::Method);
    EXPECT_EQ(Stored("Stop Mass"), "750.5");
    EXPECT_EQ(Stored("ADC Channel"), "12");
    EXPECT_EQ(Stored("Overlay ADC"), "1");
}

TEST_F(MScriptPrefsTest, RefusalsCrossDispatchWithNumberAndText) {
    auto object = MScriptPrefs::Create();
    auto dispatch = object.As<platform::Dispatch>();
    auto put = [&](const char* name, Variant value) {
        Variant args[] = {Variant::ByRef(value)};
        platform::InvokeByName(*dispatch, name, InvokeKind::PropertyPut, args);
    };
    EXPECT_SCRIPT_ERROR(put("BPCThreshold", Variant(0.5)), 34, ThresholdText);
    EXPECT_SCRIPT_ERROR(put("MaxMass", Variant(100.0)), 14, StopMassText);
    EXPECT_SCRIPT_ERROR(put("ADCChannel", Variant(int16_t{17})), 55, ChannelText);
    // 40000 does not fit the 16-bit parameter, so the conversion fails with 6 before the channel
    // check could answer 55. The 17 above converts and reaches that check.
    EXPECT_SCRIPT_ERROR(put("ADCChannel", Variant(int32_t{40000})), 6, "Overflow");
    EXPECT_SCRIPT_ERROR(put("MinMass", Variant("heavy")), 13, "Type mismatch");
    EXPECT_SCRIPT_ERROR_NUMBER(platform::InvokeByName(*dispatch, "Missing", InvokeKind::Method), 438);

    Store("ADC Channel", "40000");
    // The object is created after the oversized channel was stored, so it loads 40000, and the
    // overflow of the read has to come through dispatch as well.
    auto big = MScriptPrefs::Create().As<platform::Dispatch>();
    EXPECT_SCRIPT_ERROR(platform::InvokeByName(*big, "ADCChannel", InvokeKind::PropertyGet), 6, "Overflow");
    EXPECT_EQ(object->MinMass(), 100);
}

}  // namespace
}  // namespace pelmorix::test
