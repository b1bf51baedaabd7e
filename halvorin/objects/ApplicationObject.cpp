/*
 * Keeps the ordered list of panes and the active one in step. Each change to panes_ also settles
 * active_, so that active_ is an element of the list, or empty when the list is. Calls that take a
 * pane from outside go through PositionOf first, which raises before anything has changed.
 */
#include "halvorin/objects/ApplicationObject.h"

#include <algorithm>

#include "halvorin/objects/ChromatogramDataObject.h"
#include "halvorin/objects/HostErrors.h"
#include "halvorin/objects/Text.h"

namespace halvorin::objects {

using platform::MakeObject;
using platform::Ref;

void WorkspaceObject::OpenPaneBelowActive() {
    auto data = MakeObject<ChromatogramDataObject>();
    if (active_ && !active_->TraceObjects().empty()) {
        Ref<HostSeries> source = active_->TraceObjects().front()->TraceData().TryAs<HostSeries>();
        if (source && !source->DataFilePath().empty()) data->SetDataFile(source->DataFilePath());
    }
    auto pane = MakeObject<PaneObject>();
    pane->AppendTrace(data);
    auto where = panes_.end();
    // active_ is in the list whenever it is set, so the search succeeds and the + 1 stays within
    // range. Without an active pane the new one goes to the end.
    if (active_) where = std::find(panes_.begin(), panes_.end(), active_) + 1;
    panes_.insert(where, pane);
    active_ = pane;
}

// Compares addresses as host::Pane pointers, the type the caller holds. `member` is the calling
// method's name, which opens the error text.
size_t WorkspaceObject::PositionOf(const Ref<host::Pane>& pane, const char* member) const {
    if (!pane) platform::RaiseStandard(platform::errors::ObjectNotSet, std::string(member) + " was given no pane");
    for (size_t i = 0; i < panes_.size(); ++i)
        if (static_cast<host::Pane*>(panes_[i].get()) == pane.get()) return i;
    errors::Raise(errors::PaneNotInWorkspace, std::string(member) + ": the pane is not in the workspace (it holds " +
                                                  text::Counted(static_cast<long long>(panes_.size()), "pane") + ")");
}

void WorkspaceObject::SetActivePane(const Ref<host::Pane>& pane) {
    active_ = panes_[PositionOf(pane, "SetActivePane")];
}

void WorkspaceObject::ClosePane(const Ref<host::Pane>& pane) {
    const size_t position = PositionOf(pane, "ClosePane");
    const bool wasActive = panes_[position] == active_;
    Ref<PaneObject> closing = panes_[position];  // released after the workspace is consistent again
    panes_.erase(panes_.begin() + static_cast<std::ptrdiff_t>(position));
    if (!wasActive) return;
    // The index is the one from before the erase. Closing position 2 activates position 1; closing
    // position 0 activates the pane that has just moved up into 0.
    if (panes_.empty())
        active_.reset();
    else
        active_ = panes_[position > 0 ? position - 1 : 0];
}

void WorkspaceObject::AppendPane(Ref<PaneObject> pane) {
    if (!pane) platform::RaiseStandard(platform::errors::ObjectNotSet, "AppendPane was given no pane");
    panes_.push_back(pane);
    active_ = std::move(pane);
}

}  // namespace halvorin::objects
