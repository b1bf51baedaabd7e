#pragma once
// The host application and its workspace: panes top to bottom, one of them active.
//
// Closing the active pane makes the pane above it active, or the one below when it was the top one; a
// pane is found by identity, so a pane that is not in the workspace (or a foreign object) is refused with
// PaneNotInWorkspace rather than ignored.
#include <vector>

#include "halvorin/objects/PaneObject.h"
#include "host/HostObjects.h"

namespace halvorin::objects {

class WorkspaceObject : public platform::Object<host::HostWorkspace> {
public:
    // The new pane's one trace shows an empty chromatogram bound to the data file of the active pane's
    // first trace, so loading a TIC into it needs no SetDataFile.
    void OpenPaneBelowActive() override;

    // The host's side.
    platform::Ref<PaneObject> ActivePane() const { return active_; }
    void SetActivePane(const platform::Ref<host::Pane>& pane);
    void ClosePane(const platform::Ref<host::Pane>& pane);
    // Appends a pane at the bottom and makes it active.
    void AppendPane(platform::Ref<PaneObject> pane);
    const std::vector<platform::Ref<PaneObject>>& Panes() const noexcept { return panes_; }

private:
    size_t PositionOf(const platform::Ref<host::Pane>& pane, const char* member) const;

    std::vector<platform::Ref<PaneObject>> panes_;
    platform::Ref<PaneObject> active_;  // empty only when there is no pane
};

class ApplicationObject : public platform::Object<host::HostApplication> {
public:
    ApplicationObject() : workspace_(platform::MakeObject<WorkspaceObject>()) {}

    platform::Ref<host::Pane> ActivePane() override { return workspace_->ActivePane(); }
    void SetActivePane(platform::Ref<host::Pane> pane) override { workspace_->SetActivePane(pane); }
    platform::Ref<host::HostWorkspace> Workspace() override { return workspace_; }
    void ClosePane(platform::Ref<host::Pane> pane) override { workspace_->ClosePane(pane); }

    WorkspaceObject& WorkspaceState() const noexcept { return *workspace_; }

private:
    platform::Ref<WorkspaceObject> workspace_;
};

}  // namespace halvorin::objects
