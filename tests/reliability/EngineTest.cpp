// The XIC engine released in the middle of an extraction, and many extractions one after another in one
// process: no crash, no report reaching a released engine, nothing left alive (the test main counts).
#include <gtest/gtest.h>

#include <chrono>

#include "halvorin/data/DataFile.h"
#include "halvorin/demo/DemoGenerator.h"
#include "halvorin/xic/FastXicEngine.h"
#include "platform/MessageQueue.h"
#include "tests/reliability/HostileFiles.h"

namespace reliability {
namespace {

class Reports : public platform::Object<host::FastXicEvents> {
public:
    void ReportProgress(int32_t percent) override { last = percent; }
    int32_t last = 0;
};

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        path_ = (folder_->Path() / "demo.mzML").string();
        halvorin::demo::WriteDemoFile(path_);
    }
    static void TearDownTestSuite() {
        halvorin::data::ClearCache();
        delete folder_;
    }
    static platform::Ref<halvorin::xic::FastXicEngine> Engine() {
        auto engine = platform::MakeObject<halvorin::xic::FastXicEngine>();
        engine->SetDataFileName(path_);
        engine->SetSampleNumber(1);
        engine->SetPeriodNumber(1);
        engine->SetExperimentNumber(1);
        for (double mz : {195.0877, 304.1543, 415.2115}) {
            auto range = engine->MassRanges()->AddRange();
            range->SetStartMass(mz - 0.25);
            range->SetEndMass(mz + 0.25);
        }
        return engine;
    }
    static TempFolder* folder_;
    static std::string path_;
};
TempFolder* EngineTest::folder_ = nullptr;
std::string EngineTest::path_;

TEST_F(EngineTest, ReleasedDuringExtractionStopsCleanly) {
    for (int round = 0; round < 20; ++round) {
        auto reports = platform::MakeObject<Reports>();
        {
            auto engine = Engine();
            engine->Subscribe(reports);
            engine->ExtractFast();
            if (round % 2) platform::PumpMessages();  // sometimes with a report already on its way
        }
        // Whatever was still queued for the released engine reaches no one.
        const int32_t atRelease = reports->last;
        for (int i = 0; i < 20; ++i) platform::PumpMessages();
        EXPECT_EQ(reports->last, atRelease) << "a report arrived from a released engine";
    }
}

TEST_F(EngineTest, ManyExtractionsOneAfterAnotherEachEndWithOneHundred) {
    for (int round = 0; round < 100; ++round) {
        auto engine = Engine();
        auto reports = platform::MakeObject<Reports>();
        const uint32_t cookie = engine->Subscribe(reports);
        engine->ExtractFast();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reports->last != 100 && reports->last != -1 && std::chrono::steady_clock::now() < deadline)
            platform::PumpMessages();
        ASSERT_EQ(reports->last, 100) << "round " << round << ": " << engine->LastError();
        ASSERT_EQ(engine->Xics()->Count(), 3);
        engine->Unsubscribe(cookie);
    }
}

}  // namespace
}  // namespace reliability
