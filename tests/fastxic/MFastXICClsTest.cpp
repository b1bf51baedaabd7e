// The wrapper against scripted fake engines served by the test itself under the engine's class id and
// ProgID, so every call the wrapper makes can be logged and every report timed to a chosen pump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fastxic/MFastXICCls.h"
#include "host/Identifiers.h"
#include "platform/Creation.h"
#include "platform/Forms.h"
#include "platform/MessageQueue.h"
#include "tests/support/ErrorMatchers.h"

namespace pelmorix {
namespace {

using platform::Ref;
using platform::ScriptError;
namespace errors = platform::errors;

// What the next fake engines do, and what every fake engine was asked.
struct FakeScript {
    // Each step's reports are delivered in one pump; the next step is posted from inside it.
    std::vector<std::vector<int32_t>> steps{{100}};
    // Read when the queued step runs, not when ExtractFast is called, so it can still be changed
    // between the two. False leaves the XIC list empty while the 100 is reported as usual.
    bool produceXics = true;
    // Makes ExtractFast throw after it is logged and before anything is posted, so such a call is
    // followed by no report at all.
    bool failExtract = false;
    int32_t failStartMassNumber = 0;  // nonzero: StartMass of any range fails with this number
    std::vector<std::string> log;
};
// One instance shared by the fakes and the tests. SetUp replaces it whole, so a test changes its
// fields in its own body.
FakeScript script;

// Entries stand in call order and several tests compare the whole vector, so one more Log call in
// a fake breaks their expected lists.
void Log(const std::string& entry) {
    script.log.push_back(entry);
}

// Answers PointCount and raises NoSuchMember from every other member, so a test that reached for
// real chromatogram data would fail rather than read an invented value.
class FakeXic : public platform::Object<host::ChromatogramData> {
public:
    explicit FakeXic(int32_t range) : range_(range) {}
    // The range the XIC was made for, read back through the point count.
    int32_t PointCount() override { return range_; }
    double XValue(int32_t) override { Unsupported(); }
    double YValue(int32_t) override { Unsupported(); }
    void SetYValue(int32_t, double) override { Unsupported(); }
    void FindMinMax(double, double, int32_t&, int32_t&) override { Unsupported(); }
    void FindIndexOfX(double, int32_t, int32_t&) override { Unsupported(); }
    Ref<host::DataSeries> CloneSeries() override { Unsupported(); }
    void SetDataFile(const std::string&) override { Unsupported(); }
    void LoadTotalIonChromatogram(int32_t, int32_t, int32_t) override { Unsupported(); }
    void LoadAdcTrace(int32_t, int32_t, int32_t) override { Unsupported(); }
    int32_t SampleNumber() override { Unsupported(); }
    int32_t PeriodNumber() override { Unsupported(); }
    int32_t ExperimentNumber() override { Unsupported(); }
    Ref<host::DataFileInfo> DataFileInfo() override { Unsupported(); }
    void AssignSeries(Ref<host::DataSeries>) override { Unsupported(); }

private:
    // Being noreturn lets the overrides that have a result call it without a return statement.
    [[noreturn]] static void Unsupported() { platform::RaiseStandard(errors::NoSuchMember); }
    int32_t range_;
};

// Logs its setters under the owning list's name and its 1-based position, which is fixed when the
// range is added.
class FakeRange : public platform::Object<host::MassRange> {
public:
    FakeRange(std::string owner, int32_t position) : owner_(std::move(owner)), position_(position) {}
    double StartMass() override {
        // Reading fails while writing does not, so ranges can be loaded first and the failure
        // switched on afterwards.
        if (script.failStartMassNumber != 0) throw ScriptError(script.failStartMassNumber, "host says no");
        return start_;
    }
    void SetStartMass(double amu) override {
        Log(owner_ + " range " + std::to_string(position_) + " StartMass=" + Text(amu));
        start_ = amu;
    }
    double EndMass() override { return end_; }
    void SetEndMass(double amu) override {
        Log(owner_ + " range " + std::to_string(position_) + " EndMass=" + Text(amu));
        end_ = amu;
    }

private:
    // With %g trailing zeros go and six significant digits stay: 2.0 is logged as "2", 100.5 as
    // "100.5", but 1234.567 would become "1234.57". Masses in expected log entries must fit that.
    static std::string Text(double v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", v);
        return buffer;
    }
    std::string owner_;
    int32_t position_;
    double start_ = 0, end_ = 0;
};

// Holds what both engine lists share. Item itself is left to the derived classes, since each
// overrides it from its own interface and forwards to Item_.
template <class Item, class Interface>
class FakeList : public platform::Object<Interface> {
public:
    explicit FakeList(std::string name) : name_(std::move(name)) {}
    int32_t Count() override { return static_cast<int32_t>(items_.size()); }
    Ref<Item> Item_(int32_t index) {
        // Valid indexes run from 1 to Count, so index 1 reads items_[0]. Zero and negative values
        // are refused here, before the cast to size_t could turn them into huge ones.
        if (index < 1 || index > Count()) platform::RaiseStandard(errors::SubscriptOutOfRange);
        return items_[static_cast<size_t>(index - 1)];
    }
    void ClearList() override {
        Log(name_ + ".ClearList");
        items_.clear();
    }
    // Public because the engine's queued step appends XICs directly; that leaves no entry in the
    // log.
    std::vector<Ref<Item>> items_;
    std::string name_;
};

class FakeRangeList : public FakeList<host::MassRange, host::MassRangeList> {
public:
    using FakeList::FakeList;
    Ref<host::MassRange> Item(int32_t index) override { return Item_(index); }
    Ref<host::MassRange> AddRange() override {
        Log(name_ + ".AddRange");
        // Count() is taken before the push, so the first range gets position 1.
        items_.push_back(platform::MakeObject<FakeRange>(name_, Count() + 1));
        return items_.back();
    }
};

class FakeXicList : public FakeList<host::ChromatogramData, host::XicList> {
public:
    using FakeList::FakeList;
    Ref<host::ChromatogramData> Item(int32_t index) override { return Item_(index); }
};

// Plays the engine: setters only log, the two lists are real, and ExtractFast merely queues work.
// Reports therefore arrive when the test or the wrapper pumps messages, not during the call.
class FakeEngine : public platform::Object<host::FastXicEngine> {
public:
    // The name must be ready before the two lists are built from it, which holds because name_ is
    // declared ahead of them. The counter is raised first, so the first engine is "#1".
    FakeEngine(std::string kind)
        : name_(kind + "#" + std::to_string(++created_)),
          ranges_(platform::MakeObject<FakeRangeList>(name_ + " MassRanges")),
          xics_(platform::MakeObject<FakeXicList>(name_ + " Xics")) {
        Log(name_ + " created");
    }
    // Without this reset the numbers would run on from test to test, and names such as "clsid#2"
    // would depend on the order of the tests.
    static void ResetCount() { created_ = 0; }

    void SetDataFileName(const std::string& path) override { Log(name_ + " DataFileName=" + path); }
    void SetSampleNumber(int32_t v) override { Log(name_ + " SampleNumber=" + std::to_string(v)); }
    void SetPeriodNumber(int32_t v) override { Log(name_ + " PeriodNumber=" + std::to_string(v)); }
    void SetExperimentNumber(int32_t v) override { Log(name_ + " ExperimentNumber=" + std::to_string(v)); }
    Ref<host::MassRangeList> MassRanges() override { return ranges_; }
    Ref<host::XicList> Xics() override { return xics_; }
    void ExtractFast() override {
        Log(name_ + " ExtractFast");
        if (script.failExtract) throw ScriptError(75, "file is gone");
        std::vector<Ref<host::FastXicEvents>> sinks;
        // Copying the references keeps the sinks alive and reachable from the queue even after
        // Unsubscribe has removed them from sinks_.
        for (const auto& [cookie, sink] : sinks_) sinks.push_back(sink);
        // Fixed at the start of the run: a range added later gets no XIC from it.
        int32_t rangeCount = ranges_->Count();
        // The steps are copied, so changing script.steps afterwards affects the next ExtractFast
        // and not this one.
        PostStep(std::make_shared<Pending>(Pending{script.steps, 0, std::move(sinks), xics_, rangeCount}));
    }
    uint32_t Subscribe(Ref<host::FastXicEvents> sink) override {
        Log(name_ + " Subscribe");
        sinks_.emplace_back(nextCookie_, std::move(sink));
        return nextCookie_++;
    }
    void Unsubscribe(uint32_t cookie) noexcept override {
        Log(name_ + " Unsubscribe");
        // An unknown cookie removes nothing.
        std::erase_if(sinks_, [&](const auto& entry) { return entry.first == cookie; });
    }

protected:
    // Logged when the last reference goes, which lets the tests see at what point the wrapper lets
    // go of an engine.
    ~FakeEngine() override { Log(name_ + " destroyed"); }

private:
    // A running extraction. The queued work holds the sinks and the list, as a careless engine might, so
    // the tests show that a wrapper which dropped the engine is not reached.
    struct Pending {
        std::vector<std::vector<int32_t>> steps;
        // Index of the step to run next; the shared Pending carries it from one queued call to the
        // following one.
        size_t next;
        std::vector<Ref<host::FastXicEvents>> sinks;
        Ref<FakeXicList> xics;
        int32_t rangeCount;
    };
    // Runs one step per queued call and then posts the next, until the steps are used up. It is
    // static and uses only Pending, so it goes on after the engine is destroyed. With {{100}, {},
    // {30}} the first pump reports 100, the second nothing, the third 30.
    static void PostStep(std::shared_ptr<Pending> pending) {
        if (pending->next >= pending->steps.size()) return;
        platform::CurrentThreadQueue()->Post([pending] {
            for (int32_t percent : pending->steps[pending->next]) {
                // XICs are added before the sinks hear of the 100, so a wrapper told that the run
                // is finished finds the list filled. A script that reports 100 twice adds a second
                // set.
                if (percent == 100 && script.produceXics)
                    for (int32_t i = 1; i <= pending->rangeCount; ++i)
                        pending->xics->items_.push_back(platform::MakeObject<FakeXic>(i));
                for (auto& sink : pending->sinks) sink->ReportProgress(percent);
            }
            // Must come before the repost, or the same step would be queued again without end.
            ++pending->next;
            PostStep(pending);
        });
    }

    // Counts engines of both kinds together, hence "progid#1" followed by "clsid#2".
    static inline int created_ = 0;
    std::string name_;
    Ref<FakeRangeList> ranges_;
    Ref<FakeXicList> xics_;
    std::vector<std::pair<uint32_t, Ref<host::FastXicEvents>>> sinks_;
    uint32_t nextCookie_ = 1;
};

// Makes engines whose names start with Kind, so the log tells which registration created them.
template <const char* Kind>
class KindFactory : public platform::Object<platform::ClassFactory> {
public:
    platform::Status CreateInstance(const platform::Guid& iid, platform::Unknown** result,
                                    platform::ErrorInfo* error) noexcept override {
        // CreateInstance is noexcept, so an exception leaving it would end the program;
        // CallGuarded turns it into a status and fills error instead.
        return platform::CallGuarded(
            [&] {
                Ref<FakeEngine> engine = platform::MakeObject<FakeEngine>(Kind);
                *result = engine->QueryInterface(iid);
            },
            error, "");
    }
    platform::Status LockServer(bool) noexcept override { return platform::status::Ok; }
};

// Named arrays at namespace scope, because a string literal cannot be a template argument for a
// const char* parameter.
constexpr char kByProgId[] = "progid";
constexpr char kByClassId[] = "clsid";
constexpr platform::Guid kOtherClassId = platform::GuidOf("{5D0C7E3A-91B2-4C7B-8F0E-2B1D7E6A4C11}");

// A fixed number of pumps instead of a test for an empty queue. Each step takes one pump, so a
// script of more than 20 steps would not be drained; the longest one here has four.
void PumpUntilIdle() {
    for (int i = 0; i < 20; ++i) platform::PumpMessages();
}

class FastXicWrapperTest : public testing::Test {
protected:
    void SetUp() override {
        script = FakeScript{};
        FakeEngine::ResetCount();
        // The ProgID leads to one class and the class id to another, so the log shows which door was used.
        byProgId_ = platform::ClassRegistration(kOtherClassId, std::string(host::progid::FastXic),
                                                platform::MakeObject<KindFactory<kByProgId>>());
        // Carries a ProgID of its own, so looking up the engine's usual ProgID cannot lead to this
        // factory.
        byClassId_ = platform::ClassRegistration(host::clsid::FastXic, "Test.FastXicByClassId",
                                                 platform::MakeObject<KindFactory<kByClassId>>());
    }
    // Runs steps still queued after the test body, whose wrapper is gone by then. Left alone, they
    // would be delivered during a later test and add to its log.
    void TearDown() override { PumpUntilIdle(); }

    // A wrapper with its source stored and ranges loaded; the log starts afterwards.
    std::unique_ptr<MFastXICCls> Loaded(const MassList& starts, const MassList& ends) {
        // Create makes progid#1 and SetMassRanges replaces it, so the caller starts with clsid#2
        // as the current engine.
        std::unique_ptr<MFastXICCls> w = MFastXICCls::Create();
        w->SetVeskName("/data/run.mzML");
        w->SetSNum(2);
        w->SetPNum(1);
        w->SetExpNum(3);
        w->SetMassRanges(starts, ends);
        // Clears the log but not the engine count: the next SetMassRanges creates clsid#3.
        script.log.clear();
        return w;
    }

    // Members, so that both classes stay served for the whole test. Assigning an empty
    // registration withdraws a class early, as FailuresGiveFalseOrNone does.
    platform::ClassRegistration byProgId_;
    platform::ClassRegistration byClassId_;
};

TEST_F(FastXicWrapperTest, CreationGoesThroughTheProgIdAndSetMassRangesThroughTheClassId) {
    std::unique_ptr<MFastXICCls> w = MFastXICCls::Create();
    EXPECT_EQ(script.log, (std::vector<std::string>{"progid#1 created", "progid#1 Subscribe"}));
    EXPECT_EQ(w->CurProgress(), 0);
    EXPECT_EQ(w->SNum(), 0);
    EXPECT_EQ(w->VeskName(), "");

    w->SetVeskName("/data/run.mzML");
    w->SetSNum(2);
    w->SetPNum(1);
    w->SetExpNum(3);
    EXPECT_EQ(w->VeskName(), "/data/run.mzML");
    EXPECT_EQ(w->ExpNum(), 3);
    // The two entries are those left by Create.
    EXPECT_EQ(script.log.size(), 2u) << "a property set must only store";

    script.log.clear();
    w->SetMassRanges(MassList{100.5, 200.25}, MassList{101.5, 201.25});
    // Fixes the full order: the old engine is emptied, unsubscribed and destroyed before the new
    // one is created, and the new one gets its sink and source before any range.
    EXPECT_EQ(script.log, (std::vector<std::string>{
                              "progid#1 MassRanges.ClearList",
                              "progid#1 Xics.ClearList",
                              "progid#1 Unsubscribe",
                              "progid#1 destroyed",
                              "clsid#2 created",
                              "clsid#2 Subscribe",
                              "clsid#2 DataFileName=/data/run.mzML",
                              "clsid#2 SampleNumber=2",
                              "clsid#2 PeriodNumber=1",
                              "clsid#2 ExperimentNumber=3",
                              "clsid#2 MassRanges.AddRange",
                              "clsid#2 MassRanges range 1 StartMass=100.5",
                              "clsid#2 MassRanges range 1 EndMass=101.5",
                              "clsid#2 MassRanges.AddRange",
                              "clsid#2 MassRanges range 2 StartMass=200.25",
                              "clsid#2 MassRanges range 2 EndMass=201.25",
                          }));
    EXPECT_EQ(w->ReturnMassRange(2), (std::vector<double>{200.25, 201.25}));

    script.log.clear();
    w.reset();
    // Unlike SetMassRanges, destroying the wrapper does not clear the lists first.
    EXPECT_EQ(script.log, (std::vector<std::string>{"clsid#2 Unsubscribe", "clsid#2 destroyed"}));
}

TEST_F(FastXicWrapperTest, SourceChangedAfterSetMassRangesReachesOnlyTheNextEngine) {
    std::unique_ptr<MFastXICCls> w = Loaded({1}, {2});
    w->SetSNum(7);
    w->SetVeskName("/data/other.mzML");
    EXPECT_TRUE(script.log.empty());
    ASSERT_TRUE(w->UpdateXIC(true, false, 0));
    // The run itself must not hand the changed source to the engine that is already loaded.
    for (const std::string& entry : script.log) EXPECT_EQ(entry.find("SampleNumber"), std::string::npos) << entry;

    script.log.clear();
    w->SetMassRanges(MassList{1}, MassList{2});
    // Engine 3, because Loaded used up the first two numbers; the values stored since then reach
    // it here.
    EXPECT_NE(std::find(script.log.begin(), script.log.end(), "clsid#3 SampleNumber=7"), script.log.end());
    EXPECT_NE(std::find(script.log.begin(), script.log.end(), "clsid#3 DataFileName=/data/other.mzML"),
              script.log.end());
}

TEST_F(FastXicWrapperTest, EmptyListsLeaveAFreshEngineWithTheSourceAndNoRanges) {
    std::unique_ptr<MFastXICCls> w = Loaded({}, {});
    // With no ranges, index 1 already lies beyond the count and gives two zeros, not an error.
    EXPECT_EQ(w->ReturnMassRange(1), (std::vector<double>{0, 0}));
    // The 40 does not end the run; the 100 in the next pump does, and with a range count of 0 it
    // adds no XIC.
    script.steps = {{40}, {100}};
    EXPECT_TRUE(w->UpdateXIC(true, false, 0));
    EXPECT_EQ(script.log.front(), "clsid#2 Xics.ClearList");
    EXPECT_FALSE(w->ReturnXIC(1));
}

TEST_F(FastXicWrapperTest, EndListsOfOtherLengths) {
    std::unique_ptr<MFastXICCls> w = Loaded({}, {});
    // Entries of the end list beyond the start list are ignored.
    w->SetMassRanges(MassList{10}, MassList{11, 99});
    // The spare 99 made no second range, so index 2 is beyond the count.
    EXPECT_EQ(w->ReturnMassRange(2), (std::vector<double>{0, 0}));
    EXPECT_EQ(w->ReturnMassRange(1), (std::vector<double>{10, 11}));

    // A shorter end list fails at its first missing entry; what was added before stays in the new engine.
    script.log.clear();
    // Range 1 gets both masses. Range 2 is added and its start set to 2 before the missing second
    // end is read, which raises; start 3 is never reached.
    EXPECT_SCRIPT_ERROR(w->SetMassRanges(MassList{1, 2, 3}, MassList{1.5}), errors::SubscriptOutOfRange,
                        "Subscript out of range");
    EXPECT_EQ(script.log.back(), "clsid#4 MassRanges range 2 StartMass=2");
    EXPECT_EQ(w->ReturnMassRange(1), (std::vector<double>{1, 1.5}));
    // The end was never set and keeps the range's initial 0.
    EXPECT_EQ(w->ReturnMassRange(2), (std::vector<double>{2, 0}));
    // Range 3 does not exist, so these zeros come from the beyond-the-count rule and not from a
    // stored range.
    EXPECT_EQ(w->ReturnMassRange(3), (std::vector<double>{0, 0}));
}

struct ReportCase {
    const char* name;
    // An inner empty list is a pump that brings no report.
    std::vector<std::vector<int32_t>> steps;  // reports per pump
    bool expected;
    std::vector<int32_t> relayed;  // what PercentProgress saw by the time UpdateXIC returned
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter to the fixture, so each case gets a new script and new registrations.
class UpdateXicReports : public FastXicWrapperTest, public testing::WithParamInterface<ReportCase> {};

// The wait ends at 100 or -1, one more pump follows, and the result depends on the last value
// stored. In {{100}, {50}} the final pump brings 50 and the answer is false; in {{-1}, {100}} it
// brings 100 and the answer is true.
TEST_P(UpdateXicReports, EndsOnTheLastReportSeenAfterTheFinalPump) {
    const ReportCase& c = GetParam();
    std::unique_ptr<MFastXICCls> w = Loaded({5, 6}, {5.5, 6.5});
    std::vector<int32_t> relayed;
    std::vector<int32_t> storedBefore;
    w->SubscribePercentProgress([&](int32_t percent) {
        relayed.push_back(percent);
        storedBefore.push_back(w->CurProgress());
    });
    script.steps = c.steps;
    EXPECT_EQ(w->UpdateXIC(true, false, 0), c.expected);
    EXPECT_EQ(relayed, c.relayed);
    // The event is raised before the value is stored.
    ASSERT_FALSE(storedBefore.empty());
    EXPECT_EQ(storedBefore.front(), 0);
    // Each handler call still sees the report before its own: for 10, 50, 70, 100 the values read
    // are 0, 10, 50, 70.
    for (size_t i = 1; i < storedBefore.size(); ++i) EXPECT_EQ(storedBefore[i], relayed[i - 1]);
    EXPECT_EQ(w->CurProgress(), relayed.back());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, UpdateXicReports,
    testing::Values(ReportCase{"FinishedAtTheFirstPump", {{100}}, true, {100}},
                    ReportCase{"Failed", {{-1}}, false, {-1}},
                    ReportCase{"OtherValuesKeepItWaiting", {{10}, {}, {50, 70}, {100}}, true, {10, 50, 70, 100}},
                    ReportCase{"FailedAfterProgress", {{10, -1}}, false, {10, -1}},
                    ReportCase{"ValueAfterFinishBeforeTheFinalPump", {{100}, {50}}, false, {100, 50}},
                    ReportCase{"FinishedAgainInTheFinalPump", {{-1}, {100}}, true, {-1, 100}},
                    ReportCase{"ReportAfterTheFinalPumpIsNotWaitedFor", {{100}, {}, {30}}, true, {100}}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

TEST_F(FastXicWrapperTest, ProgressIsResetAndOldXicsClearedAtEachRun) {
    std::unique_ptr<MFastXICCls> w = Loaded({5, 6}, {5.5, 6.5});
    ASSERT_TRUE(w->UpdateXIC(true, false, 0));
    // Set after the first run, which needed the default {{100}} to store 100 and add two XICs.
    script.steps = {{-1}};
    std::vector<int32_t> stored;
    w->SubscribePercentProgress([&](int32_t) { stored.push_back(w->CurProgress()); });
    EXPECT_FALSE(w->UpdateXIC(true, false, 0));
    // A 0 here shows the reset, as the first run had left 100 behind.
    EXPECT_EQ(stored, (std::vector<int32_t>{0}));
    EXPECT_FALSE(w->ReturnXIC(1)) << "the XICs of the earlier run must be cleared";
}

TEST_F(FastXicWrapperTest, XicsAreReturnedByRangePosition) {
    std::unique_ptr<MFastXICCls> w = Loaded({5, 6, 7}, {5.5, 6.5, 7.5});
    ASSERT_TRUE(w->UpdateXIC(true, false, 0));
    for (int32_t i = 1; i <= 3; ++i) {
        Ref<host::ChromatogramData> xic = w->ReturnXIC(i);
        ASSERT_TRUE(xic) << i;
        // The fake gives each XIC its range number as point count, so a wrong position would show.
        EXPECT_EQ(xic->PointCount(), i);
    }
    EXPECT_FALSE(w->ReturnXIC(4));
    EXPECT_FALSE(w->ReturnXIC(0)) << "an index the engine rejects gives none";
    EXPECT_FALSE(w->ReturnXIC(-3));
}

TEST_F(FastXicWrapperTest, AnEngineWithoutXicsStillFinishes) {
    std::unique_ptr<MFastXICCls> w = Loaded({5, 6}, {5.5, 6.5});
    script.produceXics = false;
    // Finishing is judged by the reported 100, not by what the list holds.
    EXPECT_TRUE(w->UpdateXIC(true, false, 0));
    EXPECT_FALSE(w->ReturnXIC(1));
}

TEST_F(FastXicWrapperTest, FailuresGiveFalseOrNone) {
    std::unique_ptr<MFastXICCls> w = Loaded({5}, {5.5});
    script.failExtract = true;
    // The engine's error 75 is not passed on; the caller sees false.
    EXPECT_FALSE(w->UpdateXIC(true, false, 0));

    // With the class gone, SetMassRanges fails after dropping the old engine: the wrapper has none left.
    byClassId_ = platform::ClassRegistration();
    EXPECT_SCRIPT_ERROR_NUMBER(w->SetMassRanges(MassList{1}, MassList{2}), errors::CannotCreateObject);
    // With no engine held, both calls below still answer instead of raising.
    EXPECT_FALSE(w->UpdateXIC(true, false, 0));
    EXPECT_FALSE(w->ReturnXIC(1));
}

// Puts a scripted user interface in place for one block and restores the previous one at its end.
// The tests declare it ahead of the wrapper, so the wrapper is destroyed while the scripted one is
// still active.
class ScriptedUiScope {
public:
    explicit ScriptedUiScope(std::vector<platform::UiAction> actions)
        : previous_(platform::GetUiBackend()), ui_(std::make_shared<platform::ScriptedUi>(std::move(actions))) {
        platform::SetUiBackend(ui_);
    }
    ~ScriptedUiScope() { platform::SetUiBackend(previous_); }
    const platform::ScriptedUi& Ui() const { return *ui_; }

private:
    std::shared_ptr<platform::UiBackend> previous_;
    std::shared_ptr<platform::ScriptedUi> ui_;
};

// Collects the text of each box shown and checks its caption. EXPECT is followed by an if because
// the ASSERT macros cannot be used in a function that returns a value.
std::vector<std::string> BoxTexts(const platform::ScriptedUi& ui) {
    std::vector<std::string> texts;
    for (const platform::UiEvent& e : ui.Shown()) {
        EXPECT_TRUE(e.messageBox);
        if (e.messageBox) {
            EXPECT_EQ(e.messageBox->caption, "Pelmorix Nilo Error");
            texts.push_back(e.messageBox->text);
        }
    }
    return texts;
}

TEST_F(FastXicWrapperTest, ReturnMassRangeBeyondTheCountIsZeroWithoutABox) {
    ScriptedUiScope ui({});
    std::unique_ptr<MFastXICCls> w = Loaded({5, 6}, {5.5, 6.5});
    EXPECT_EQ(w->ReturnMassRange(1), (std::vector<double>{5, 5.5}));
    // Index 3 of two ranges gives zeros, whereas a real failure gives an empty list; callers can
    // tell the two apart by size.
    EXPECT_EQ(w->ReturnMassRange(3), (std::vector<double>{0, 0}));
    EXPECT_TRUE(ui.Ui().Shown().empty());
}

TEST_F(FastXicWrapperTest, ReturnMassRangeShowsAFailureAndGivesAnEmptyList) {
    ScriptedUiScope ui({{platform::UiAction::Kind::Click, "OK", ""}, {platform::UiAction::Kind::Click, "OK", ""}});
    std::unique_ptr<MFastXICCls> w = Loaded({5, 6}, {5.5, 6.5});
    // Index 0 is not beyond the count, so it goes to the list, which raises error 9.
    EXPECT_TRUE(w->ReturnMassRange(0).empty());
    script.failStartMassNumber = errors::Abort;
    EXPECT_TRUE(w->ReturnMassRange(1).empty());
    EXPECT_EQ(BoxTexts(ui.Ui()), (std::vector<std::string>{"9 Subscript out of range", "-2147467260 host says no"}));
    // Both clicks were used, one for each failure.
    EXPECT_EQ(ui.Ui().RemainingActions(), 0u);
}

TEST_F(FastXicWrapperTest, ReturnMassRangeWithoutAnyUserInterfaceStillReturns) {
    ScriptedUiScope ui({});  // a box would find no action left and fail
    std::unique_ptr<MFastXICCls> w = Loaded({5}, {5.5});
    EXPECT_TRUE(w->ReturnMassRange(-1).empty());
    // The box is recorded even though no action answers it, and that second failure does not leave
    // ReturnMassRange.
    EXPECT_EQ(BoxTexts(ui.Ui()), (std::vector<std::string>{"9 Subscript out of range"}));
}

TEST_F(FastXicWrapperTest, ReportsOfADroppedEngineNeverReachTheWrapper) {
    std::unique_ptr<MFastXICCls> w = Loaded({5}, {5.5});
    int relayed = 0;
    w->SubscribePercentProgress([&](int32_t) { ++relayed; });
    // 100 arrives in the loop's pump, the empty step in the final pump, and the 30 stays queued.
    script.steps = {{100}, {}, {30}};
    ASSERT_TRUE(w->UpdateXIC(true, false, 0));
    ASSERT_EQ(relayed, 1);

    // Drops the engine while the step with the 30 is still queued and holds the old sink.
    w->SetMassRanges(MassList{5}, MassList{5.5});
    PumpUntilIdle();
    EXPECT_EQ(relayed, 1);
    // Replacing the engine leaves the stored progress as it was.
    EXPECT_EQ(w->CurProgress(), 100);

    script.steps = {{100}, {}, {30}};
    ASSERT_TRUE(w->UpdateXIC(true, false, 0));
    w.reset();
    PumpUntilIdle();  // the queued report finds a detached sink (a dangling wrapper would show under ASan)
    // The second run's 100 makes it two; its 30 is not counted.
    EXPECT_EQ(relayed, 2);
}

TEST_F(FastXicWrapperTest, AHandlerMayReleaseTheWrapperWhenAReportArrivesOutsideUpdateXic) {
    std::unique_ptr<MFastXICCls> w = Loaded({5}, {5.5});
    script.steps = {{100}, {}, {30}};
    // Runs before any handler is subscribed, leaving the 30 queued for the pumps below.
    ASSERT_TRUE(w->UpdateXIC(true, false, 0));
    std::vector<int32_t> relayed;
    w->SubscribePercentProgress([&](int32_t percent) {
        relayed.push_back(percent);
        w.reset();  // the value must then not be stored into the wrapper that is gone
    });
    PumpUntilIdle();
    EXPECT_EQ(relayed, (std::vector<int32_t>{30}));
    EXPECT_FALSE(w);
}

TEST_F(FastXicWrapperTest, PercentProgressHandlersCanBeRemoved) {
    std::unique_ptr<MFastXICCls> w = Loaded({5}, {5.5});
    int first = 0, second = 0;
    const uint32_t cookie = w->SubscribePercentProgress([&](int32_t) { ++first; });
    w->SubscribePercentProgress([&](int32_t) { ++second; });
    // Only the handler behind this cookie goes; the second one still gets the report.
    w->UnsubscribePercentProgress(cookie);
    ASSERT_TRUE(w->UpdateXIC(true, false, 0));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_SCRIPT_ERROR_NUMBER(w->SubscribePercentProgress(nullptr), errors::InvalidArgument);
}

// Refuses to create anything, with a description of its own by which the test recognises the
// error.
class FailingFactory : public platform::Object<platform::ClassFactory> {
public:
    platform::Status CreateInstance(const platform::Guid&, platform::Unknown**,
                                    platform::ErrorInfo* error) noexcept override {
        return platform::CallGuarded([] { throw ScriptError(errors::CannotCreateObject, "no engine today"); }, error,
                                     "");
    }
    platform::Status LockServer(bool) noexcept override { return platform::status::Ok; }
};

// A plain TEST, since the fixture's registrations would serve the ProgID that the second half
// needs to be unknown.
TEST(FastXicWrapperCreation, TheCreatorsErrorPassesUnchanged) {
    {
        // Lives for the inner block only, so the class is withdrawn before the second half.
        platform::ClassRegistration failing(host::clsid::FastXic, std::string(host::progid::FastXic),
                                            platform::MakeObject<FailingFactory>());
        EXPECT_SCRIPT_ERROR(MFastXICCls::Create(), errors::CannotCreateObject, "no engine today");
    }
    // Nothing serves the ProgID: the lookup's own 429 reaches the caller.
    const std::filesystem::path store = std::filesystem::temp_directory_path() / "fastxic-test-empty-store";
    // Guarantees that the store path holds nothing from an earlier run.
    std::filesystem::remove_all(store);
    const char* old = std::getenv("PELMORIX_STORE");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("PELMORIX_STORE", store.c_str(), 1);
    EXPECT_SCRIPT_ERROR_NUMBER(MFastXICCls::Create(), errors::CannotCreateObject);
    // Only the null test of old is used here: it separates a variable that was unset from one that
    // was set to an empty string.
    if (old)
        ::setenv("PELMORIX_STORE", saved.c_str(), 1);
    else
        ::unsetenv("PELMORIX_STORE");
}

}  // namespace
}  // namespace pelmorix
