/*
 * Holds trace points as views or as its own copies, and picks the pane a run fills. push_back
 * turns a view or shared points into a private copy before appending, so the host's arrays and
 * other TracePoints stay unchanged.
 */
#include "halvorin/render/WorkspaceSnapshot.h"

#include <algorithm>
#include <stdexcept>

namespace halvorin::render {

TracePoints::TracePoints(std::initializer_list<Point> points) {
    for (const Point& p : points) push_back(p);
}

// x_ is cut first and y_ then takes its length: 5 x and 3 y values give 3 points.
TracePoints::TracePoints(std::span<const double> x, std::span<const double> y, std::shared_ptr<const void> owner)
    : owner_(std::move(owner)), x_(x.first(std::min(x.size(), y.size()))), y_(y.first(x_.size())) {}

void TracePoints::push_back(Point point) {
    // Points of its own live in an Owned that only this object holds.
    Owned* own =
        ownsPoints_ && owner_.use_count() == 1 ? static_cast<Owned*>(const_cast<void*>(owner_.get())) : nullptr;
    if (!own) {
        auto fresh = std::make_shared<Owned>();
        fresh->x.assign(x_.begin(), x_.end());
        fresh->y.assign(y_.begin(), y_.end());
        own = fresh.get();
        owner_ = std::move(fresh);
        ownsPoints_ = true;
    }
    own->x.push_back(point.x);
    own->y.push_back(point.y);
    // Appending may move the vectors' storage, so both spans are taken anew.
    x_ = own->x;
    y_ = own->y;
}

size_t OverlayPaneIndex(const WorkspaceSnapshot& workspace) {
    if (workspace.panes.empty()) throw std::out_of_range("the workspace has no pane");
    for (size_t i = 0; i < workspace.panes.size(); ++i)
        if (workspace.panes[i].active) return i;
    return workspace.panes.size() - 1;
}

}  // namespace halvorin::render
