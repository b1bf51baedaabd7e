#pragma once
// What the host shows, copied out of its objects: the panes top to bottom with their traces, selections and
// labels. The renderer and the exports read only this, so they never touch live host objects.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvorin::render {

struct Point {
    double x = 0;  // retention time, minutes
    double y = 0;  // intensity, counts
};

// Where a rescaled analog trace's values came from: in the channel's own units, a value y of the trace was
// offset + factor * y.
struct OriginalScale {
    std::string channel;  // the channel's name
    std::string unit;     // its values' unit, empty when the file does not say
    double offset = 0;
    double factor = 1;
};

// The points of a trace as a sequence of Point: a view of the x and y arrays the host holds (a run's traces
// are never copied to be drawn or exported), or points of its own, built by hand.
class TracePoints {
public:
    TracePoints() = default;
    TracePoints(std::initializer_list<Point> points);
    // Views x[i], y[i] for i below the shorter length; `owner` keeps the arrays alive (may be null when the
    // caller does).
    TracePoints(std::span<const double> x, std::span<const double> y, std::shared_ptr<const void> owner = nullptr);

    size_t size() const noexcept { return x_.size(); }
    bool empty() const noexcept { return x_.empty(); }
    Point operator[](size_t i) const noexcept { return {x_[i], y_[i]}; }
    Point front() const noexcept { return (*this)[0]; }
    Point back() const noexcept { return (*this)[size() - 1]; }
    // Makes the points its own first when they are a view or shared.
    void push_back(Point point);

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Point;
        using difference_type = std::ptrdiff_t;
        using reference = Point;
        struct pointer {
            Point point;
            const Point* operator->() const noexcept { return &point; }
        };
        const_iterator() = default;
        const_iterator(const TracePoints* points, size_t at) : points_(points), at_(at) {}
        Point operator*() const noexcept { return (*points_)[at_]; }
        pointer operator->() const noexcept { return {**this}; }
        Point operator[](difference_type n) const noexcept { return (*points_)[at_ + static_cast<size_t>(n)]; }
        const_iterator& operator++() noexcept { return ++at_, *this; }
        const_iterator operator++(int) noexcept { return {points_, at_++}; }
        const_iterator& operator--() noexcept { return --at_, *this; }
        const_iterator operator--(int) noexcept { return {points_, at_--}; }
        const_iterator& operator+=(difference_type n) noexcept { return at_ += static_cast<size_t>(n), *this; }
        const_iterator& operator-=(difference_type n) noexcept { return at_ -= static_cast<size_t>(n), *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) noexcept { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) noexcept { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) noexcept { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept { return a.at_ <=> b.at_; }

    private:
        const TracePoints* points_ = nullptr;
        size_t at_ = 0;
    };
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

private:
    struct Owned {
        std::vector<double> x, y;
    };
    std::shared_ptr<const void> owner_;
    bool ownsPoints_ = false;  // owner_ is an Owned
    std::span<const double> x_, y_;
};

// The mass range an XIC was extracted over, amu.
struct MassRange {
    double startAmu = 0;
    double endAmu = 0;
};

struct TraceSnapshot {
    std::string title;
    int32_t mode = 0;
    TracePoints points;                                 // ascending x
    bool analog = false;                                // an analog (ADC) channel overlaid on mass traces
    std::optional<MassRange> massRange = std::nullopt;  // for an XIC
};

// An analog trace of the pane whose original values the host knows.
struct AnalogOrigin {
    size_t trace = 0;  // 0-based position in the pane's traces
    OriginalScale scale;
};

struct LabelSnapshot {
    int32_t trace = 1;  // 1-based position of the trace whose label list holds it
    std::string text;
    double x = 0;  // minutes
    double y = 0;  // counts
    int32_t style = 0;
};

struct SelectionSnapshot {
    double startMinutes = 0;
    double endMinutes = 0;
};

struct AxisRange {
    double minimum = 0;
    double maximum = 0;
};

struct PaneSnapshot {
    bool active = false;
    std::optional<AxisRange> xAxisMinutes;  // the range the pane's x axis was set to, if any
    std::vector<SelectionSnapshot> selections;
    std::vector<TraceSnapshot> traces;
    std::vector<LabelSnapshot> labels;
    std::vector<AnalogOrigin> analogOrigins;
};

struct WorkspaceSnapshot {
    std::string fileName;             // the data file shown, without folders
    std::string experimentName;       // the kind of scans the source pane shows ("MS1 +"), when known
    std::vector<PaneSnapshot> panes;  // top to bottom
};

// The pane a processing run fills: the active pane, else the last one. Throws std::out_of_range when the
// workspace has no pane.
size_t OverlayPaneIndex(const WorkspaceSnapshot& workspace);

}  // namespace halvorin::render
