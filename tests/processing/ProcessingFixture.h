#pragma once
// A stand-in host over a small in-memory file, a private settings store and a scripted user, for runs of
// the component driven exactly as the host drives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "entry/ProcessClass.h"
#include "halvorin/data/DataFile.h"
#include "halvorin/objects/HostSession.h"
#include "platform/Forms.h"
#include "platform/Regional.h"
#include "platform/Store.h"
#include "tests/support/FaultInjection.h"

namespace pelmorix::testing {

struct ScanSpec {
    double rtMinutes;
    std::vector<std::pair<double, double>> peaks;  // (m/z, intensity)
};

// Registers an in-memory file under a made-up path and returns that path.
std::string MakeMemoryFile(const std::string& name, const std::vector<ScanSpec>& scans,
                           std::vector<halvorin::data::AnalogChannel> channels = {});

class ProcessingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Setting(const std::string& key, const std::string& value);
    // Replaces the scripted user's actions (for message boxes and dialogs).
    void UserWill(const std::string& script);
    const std::vector<platform::UiEvent>& Shown() const { return ui_->Shown(); }

    // Opens the file's TIC in a source pane with the selections, then starts the script like the host.
    void Run(const std::string& path, std::vector<halvorin::objects::Selection> selections, int32_t experiment = 1);

    // From here on the component meets the host only through objects that fail as the plan says.
    void InjectFaults(testsupport::FaultPlan plan);

    halvorin::objects::PaneRecord OverlayPane() const;  // the pane below the source pane
    std::vector<halvorin::objects::ProgressEvent> Progress() const { return session_->Progress()->Events(); }
    const ProcessingRun& LastRunState() const { return processClass_->LastRun()->State(); }

    std::filesystem::path storePath_;
    std::unique_ptr<halvorin::objects::HostSession> session_;
    platform::Ref<ProcessClass> processClass_;
    std::shared_ptr<platform::ScriptedUi> ui_;
    std::vector<platform::ClassRegistration> extraClasses_;
    std::unique_ptr<testsupport::FaultyHost> faultyHost_;
};

}  // namespace pelmorix::testing
