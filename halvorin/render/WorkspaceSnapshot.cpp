#include "halvorin/render/WorkspaceSnapshot.h"

#include <stdexcept>

namespace halvorin::render {

size_t OverlayPaneIndex(const WorkspaceSnapshot& workspace) {
    if (workspace.panes.empty()) throw std::out_of_range("the workspace has no pane");
    for (size_t i = 0; i < workspace.panes.size(); ++i)
        if (workspace.panes[i].active) return i;
    return workspace.panes.size() - 1;
}

}  // namespace halvorin::render
