/*
 * Builds in-memory sample files and the surroundings in which the process class runs against a
 * host session. SetUp points the settings store at a file of the test's own, then creates the
 * scripted user, the session, the XIC class registration and the process class; TearDown releases
 * them and clears the global state they leave behind. MakeMemoryFile puts a file into the shared
 * data cache, Run opens its path and starts the script, and OverlayPane reads the outcome from a
 * snapshot. Settings and user actions have to be set before Run.
 */
#include "tests/processing/ProcessingFixture.h"

#include <unistd.h>

#include <algorithm>

#include "halvorin/objects/Interrupt.h"
#include "halvorin/xic/FastXicEngine.h"

namespace pelmorix::testing {

namespace data = halvorin::data;
namespace objects = halvorin::objects;

std::string MakeMemoryFile(const std::string& name, const std::vector<ScanSpec>& scans,
                           std::vector<data::AnalogChannel> channels) {
    data::InMemorySample memory;
    memory.sample.number = 1;
    memory.sample.name = "Mix";
    data::Experiment experiment;
    experiment.number = 1;
    experiment.msLevel = 1;
    experiment.polarity = '+';
    experiment.centroid = true;
    for (size_t i = 0; i < scans.size(); ++i) {
        data::ScanInfo info;
        // Specs give minutes but the file stores seconds, so 0.1 becomes 6.
        info.rtSeconds = scans[i].rtMinutes * 60;
        info.experiment = 1;
        info.id = "scan=" + std::to_string(i + 1);
        memory.sample.scans.push_back(info);
        // The experiment refers to scans by index from 0, while the id text above counts from 1.
        experiment.scans.push_back(i);
        auto peaks = scans[i].peaks;
        // Sorting the pairs orders them by m/z, so a spec may list its peaks in any order.
        std::sort(peaks.begin(), peaks.end());
        data::Spectrum spectrum;
        for (auto [mz, intensity] : peaks) {
            spectrum.mz.push_back(mz);
            spectrum.intensity.push_back(intensity);
        }
        memory.spectra.push_back(std::move(spectrum));
    }
    memory.sample.experiments.push_back(experiment);
    memory.sample.channels = std::move(channels);
    const std::string path = "/memory/" + name;
    data::AddToCache(data::MakeInMemoryFile(path, {memory}));
    return path;
}

void ProcessingTest::SetUp() {
    storePath_ = std::filesystem::temp_directory_path() /
                 ("processing-store-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
    // A leftover file would bring old settings into a test that expects the defaults.
    std::filesystem::remove(storePath_);
    ::setenv("PELMORIX_STORE", storePath_.c_str(), 1);
    // Fixed separators keep number texts such as 0.5 independent of the machine's locale.
    platform::SetRegionalSettings({U'.', U','});
    ui_ = std::make_shared<platform::ScriptedUi>(std::vector<platform::UiAction>{});
    platform::SetUiBackend(ui_);
    session_ = std::make_unique<objects::HostSession>();
    extraClasses_.push_back(halvorin::xic::RegisterFastXicClass());
    processClass_ = platform::MakeObject<ProcessClass>();
}

void ProcessingTest::InjectFaults(testsupport::FaultPlan plan) {
    // The faulty host was built on a reference to the session, so it has to go before the session
    // does.
    faultyHost_.reset();
    session_.reset();
    session_ = std::make_unique<objects::HostSession>(objects::SessionOptions{false, false});
    faultyHost_ = std::make_unique<testsupport::FaultyHost>(*session_, std::move(plan));
}

void ProcessingTest::TearDown() {
    processClass_.reset();
    faultyHost_.reset();
    extraClasses_.clear();
    session_.reset();
    platform::SetUiBackend(nullptr);
    // An interrupt request and the data cache outlive the session, so they are cleared here to
    // keep them out of the next test.
    objects::ClearInterrupt();
    data::ClearCache();
    std::filesystem::remove(storePath_);
    ::unsetenv("PELMORIX_STORE");
}

void ProcessingTest::Setting(const std::string& key, const std::string& value) {
    platform::WriteSetting("Pelmorix Nilo", "Script Settings", key, value);
}

void ProcessingTest::UserWill(const std::string& script) {
    ui_ = std::make_shared<platform::ScriptedUi>(platform::ParseUiScript(script));
    platform::SetUiBackend(ui_);
}

void ProcessingTest::Run(const std::string& path, std::vector<objects::Selection> selections, int32_t experiment) {
    session_->OpenSourcePane(path, 1, experiment, selections);
    processClass_->ProcessActive();
}

// ASSERT cannot be used in a function that returns a value, so a missing pane is recorded as a
// failure and an empty record returned. Callers check sizes before indexing.
objects::PaneRecord ProcessingTest::OverlayPane() const {
    objects::WorkspaceRecord record = session_->Snapshot();
    if (record.panes.size() < 2) {
        ADD_FAILURE() << "no overlay pane";
        return {};
    }
    return record.panes[1];
}

}  // namespace pelmorix::testing
