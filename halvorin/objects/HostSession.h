#pragma once
// One running stand-in host: the application and its workspace, registered as the running instance of
// "Halvorin.Application", and the host's creatable classes registered with the platform. A front end or a
// test makes one, opens data files into panes, lets the component run, and reads back what was shown.
// Sessions are used one at a time per process (the running object table holds one application).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "halvorin/objects/ApplicationObject.h"
#include "halvorin/objects/ProgressWindowObject.h"
#include "halvorin/objects/SourceFile.h"
#include "halvorin/objects/WorkspaceRecord.h"
#include "platform/Creation.h"

namespace halvorin::objects {

struct SessionOptions {
    // Off for a test that registers something else in their place (a fault-injecting wrapper).
    bool registerApplication = true;
    bool registerClasses = true;
};

enum class PointsInRecord { Copied, Shared };

// When a source pane's TIC is summed: at once, as a pane that is drawn needs it, or when its intensities are
// first read (a run that shows its panes only at the end, whose XIC pass sums them on its way).
enum class TicSums { AtOnce, WhenRead };

struct CreatableClass {
    platform::Guid clsid;
    std::string progId;
    platform::Ref<platform::ClassFactory> factory;
};

class HostSession {
public:
    explicit HostSession(SessionOptions options = {});
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    platform::Ref<host::HostApplication> Application() const { return application_; }
    WorkspaceObject& Workspace() const noexcept { return application_->WorkspaceState(); }

    // The host's creatable classes (ChromatogramData, SpectrumData, ProgressWindow, and those added),
    // whether or not the session registered them.
    const std::vector<CreatableClass>& CreatableClasses() const noexcept { return classes_; }
    // A further class the host offers, such as its XIC engine; registered at once when the session
    // registers its classes.
    void AddCreatableClass(CreatableClass creatable);

    // Opens sample `sample`'s TIC (period 1; experiment -1 for all) of a data file into a new pane at the
    // bottom, made active, with the given selections. Its one trace is titled "TIC from Sample N (NAME) of
    // FILE". Fails with the host's errors, naming the path or the value, and then opens no pane; with
    // TicSums::WhenRead a spectrum whose intensities cannot be read fails the first read of the TIC instead
    // (Snapshot, for one).
    platform::Ref<PaneObject> OpenSourcePane(const std::string& path, int32_t sample, int32_t experiment,
                                             const std::vector<Selection>& selectionsMinutes,
                                             TicSums sums = TicSums::AtOnce);

    // Data files the session keeps open with their index, scan table and the TICs summed from them, so a
    // later run on one opens, indexes and sums nothing again. OpenSourcePane holds its file. A file changed
    // on disk since it was opened is opened afresh by the next HoldFile or pane. Fails like SourceFile::Open.
    const SourceFile& HoldFile(const std::string& path);
    // Lets go of a held file (nothing happens when it is not held); panes showing it keep their points.
    void ReleaseFile(const std::string& path);
    std::vector<std::string> HeldFiles() const;

    void SetProgressListener(ProgressLog::Listener listener) { progress_->SetListener(std::move(listener)); }
    const std::shared_ptr<ProgressLog>& Progress() const noexcept { return progress_; }

    // What the workspace shows; the host's error when a TIC summed only now cannot be read. With
    // PointsInRecord::Shared the traces' points are the series' own arrays,
    // shared and not copied (a run's record, once the component is done), instead of copies.
    WorkspaceRecord Snapshot(PointsInRecord points = PointsInRecord::Copied) const;

private:
    SessionOptions options_;
    std::shared_ptr<ProgressLog> progress_;
    platform::Ref<ApplicationObject> application_;
    std::vector<CreatableClass> classes_;
    std::map<std::string, SourceFile> heldFiles_;  // by path as given
    // Last, so they are withdrawn before the objects they name go.
    std::vector<platform::ClassRegistration> registrations_;
    platform::ActiveObjectRegistration running_;
};

}  // namespace halvorin::objects
