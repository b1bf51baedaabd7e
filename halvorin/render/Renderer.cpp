/*
 * Draws a workspace's panes as one picture, stacked from top to bottom, with plot, axes, peak
 * labels and legend. RenderWorkspace and LayoutWorkspace check the size, open a canvas and run
 * WorkspacePainter::Draw; the first returns the image, the second the places of plots and labels.
 * DataRanges and Scale turn data into pixels, and Painter::U scales lengths given for a 1600 by
 * 1000 picture. Colour, font, dashes, path and clip are state of the shared canvas, so a step sets
 * what it needs and takes back its dashes, clips and rotations.
 */
#include "halvorin/render/Renderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "halvorin/render/AxisTicks.h"
#include "halvorin/render/Canvas.h"
#include "halvorin/render/PlotStyle.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::render {

namespace {

// The palette, the analog trace's grey and the label rules are the page's too (PlotStyle).
const PlotStyle& kStyle = TracePlotStyle();
const Colour kAnalog = kStyle.analog;
const Colour kInk = kStyle.ink;
constexpr Colour kMuted{0.42, 0.42, 0.46};
constexpr Colour kGrid{0.90, 0.90, 0.92};

// How one trace of a pane is drawn: its colour, and the dashes that tell apart traces sharing a colour.
struct TraceStyle {
    Colour colour;
    std::vector<double> dashesInUnits;  // empty: solid
};

// Picks the look from the trace's position and the number of traces in the pane, analog ones
// included, so plot, labels and legend agree by calling it with the same index.
TraceStyle StyleOf(const PaneSnapshot& pane, size_t index) {
    const auto dashes = [](std::span<const double> d) { return std::vector<double>(d.begin(), d.end()); };
    if (pane.traces[index].analog) return {kAnalog, dashes(kStyle.analogDashes)};
    const size_t count = pane.traces.size();
    if (count <= kStyle.palette.size()) return {kStyle.palette[index], {}};
    // With 24 traces and a palette of 20, index 23 gives round 1 and colour 3, drawn dotted to
    // differ from trace 3, which is solid.
    const size_t round = index / kStyle.manyPalette.size();
    return {kStyle.manyPalette[index % kStyle.manyPalette.size()],
            round == 0 ? std::vector<double>{} : dashes(kStyle.dottedDashes)};
}

// Scales the three channels alike: a factor of 0.8 keeps the hue and takes off a fifth of the
// brightness.
Colour Darker(Colour c, double factor) {
    return {c.r * factor, c.g * factor, c.b * factor};
}

// Cairo refuses invalid UTF-8 and then fails every later call, so bad sequences become U+FFFD, as in the
// record; control characters, which no font draws, become '?' (on every canvas).
std::string ValidUtf8(const std::string& text) {
    // The sequences are repaired first; bytes of multi-byte characters are 0x80 or higher, so the
    // loop below leaves them alone. Line breaks and tabs count as control characters and become
    // '?' too.
    std::string out = util::ValidUtf8(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// A rectangle in pixels with y growing downwards, so Bottom is the larger y.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    double Right() const { return x + w; }
    double Bottom() const { return y + h; }
    // The comparisons are strict, so boxes that just share an edge do not overlap and labels may
    // touch.
    bool Overlaps(const Rect& o) const { return x < o.Right() && o.x < Right() && y < o.Bottom() && o.y < Bottom(); }
};

// Linear map from data to pixels.
struct Scale {
    // dataLow and dataHigh must differ, or the map divides by zero; DataRanges sees to that.
    // pixelLow may be larger than pixelHigh, which turns the axis round: data 0 to 100 on pixels
    // 500 to 100 puts 25 at 500 - 0.25 * 400 = 400.
    double dataLow, dataHigh, pixelLow, pixelHigh;
    double operator()(double v) const {
        return pixelLow + (v - dataLow) / (dataHigh - dataLow) * (pixelHigh - pixelLow);
    }
};

// Text and length helpers over a canvas it refers to but does not own, so the canvas has to
// outlive it.
class Painter {
public:
    Painter(Canvas& canvas, double unit) : cr_(canvas), unit_(unit) {}

    // At 800 by 1000 pixels the unit is min(0.5, 1) = 0.5, so U(24) is 12 pixels.
    double U(double v) const { return v * unit_; }

    void SetColour(Colour c, double alpha = 1) { cr_.SetColour(c, alpha); }

    double TextWidth(const std::string& text, double size, bool bold = false) {
        // Measuring leaves this font set on the canvas, so code that draws text afterwards has to
        // set its own.
        cr_.SetFont(size, bold);
        return cr_.TextAdvance(text);
    }

    // Draws text with its left, centre or right (align 0, 0.5, 1) at x, vertically centred on y.
    void Text(const std::string& text, double x, double y, double size, double align, Colour colour,
              bool bold = false) {
        cr_.SetFont(size, bold);
        FontExtents font = cr_.Extents();
        double width = TextWidth(text, size, bold);
        SetColour(colour);
        // ShowText takes the baseline. With an ascent of 12 and a descent of 4 it lies 4 below y,
        // and the line then reaches from y - 8 to y + 8.
        cr_.ShowText(x - align * width, y + (font.ascent - font.descent) / 2, text);
    }

    // The text shortened with an ellipsis to fit `width`, cut at a character boundary.
    std::string Fit(const std::string& text, double width, double size, bool bold = false) {
        // When not even the first character fits with the ellipsis, keep is 0 and the ellipsis
        // stands alone.
        const size_t keep = FittingPrefix(text, width, size, bold, "\u2026");
        return keep == text.size() ? text : text.substr(0, keep) + "\u2026";
    }

    // The byte length of the longest start of `text`, cut at a character boundary, that fits `width`: the
    // whole text when it fits, else a start that fits followed by `suffix`. No more characters than the
    // narrowest glyph allows are ever measured, and the cut is found by bisection, so a text of megabytes
    // costs a few short measurements.
    size_t FittingPrefix(const std::string& text, double width, double size, bool bold = false,
                         const std::string& suffix = {}) {
        // Glyphs are taken to be at least a fifth of the font size wide. For a width of 100 and a
        // size of 10 that is 50 characters plus 2 spare, and at up to 4 bytes a character at most
        // 208 bytes are looked at.
        const size_t most = static_cast<size_t>(std::max(0.0, width) / (0.2 * size)) + 2;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the text must not be cut in
        // front of one.
        auto continuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) >> 6) == 2; };
        const bool capped = text.size() > 4 * most;  // more characters than can fit
        // A capped text is taken as too wide without being measured, which is what keeps huge
        // texts cheap.
        if (!capped && TextWidth(text, size, bold) <= width) return text.size();
        size_t low = 0, high = capped ? 4 * most : text.size();  // `low` fits, `high` does not
        while (high > 0 && high < text.size() && continuation(high)) --high;
        // Both ends stay on character boundaries. The middle is moved back to one, or forward when
        // it would fall on low, so the range shrinks on each pass or the loop ends.
        while (high - low > 1) {
            size_t middle = low + (high - low) / 2;
            while (middle > low && continuation(middle)) --middle;
            if (middle == low)  // inside the first character: the next boundary
                for (middle = low + 1; middle < high && continuation(middle);) ++middle;
            // No boundary is left between the two ends, so low is the answer.
            if (middle >= high) break;
            if (TextWidth(text.substr(0, middle) + suffix, size, bold) <= width)
                low = middle;
            else
                high = middle;
        }
        return low;
    }

    // Hands out the same canvas the text helpers use, for drawing lines and shapes directly.
    Canvas& Context() const { return cr_; }

private:
    Canvas& cr_;
    double unit_;
};

// The data span of a plot's axes; as filled in by DataRanges, each high lies above its low.
struct Ranges {
    double xLow = 0, xHigh = 1, yLow = 0, yHigh = 1;
};

// Finds the axis ranges of a pane. The x range is settled first, because y takes in just the
// points and labels that lie inside it. headroomFraction is the share of the height kept free at
// the top and has to stay below 1.
Ranges DataRanges(const PaneSnapshot& pane, double headroomFraction) {
    Ranges r;
    double xLow = INFINITY, xHigh = -INFINITY;
    if (pane.xAxisMinutes && std::isfinite(pane.xAxisMinutes->minimum) && std::isfinite(pane.xAxisMinutes->maximum) &&
        pane.xAxisMinutes->maximum > pane.xAxisMinutes->minimum) {
        // A given axis is used when it is finite and has a width; otherwise the range comes from
        // the points.
        xLow = pane.xAxisMinutes->minimum;
        xHigh = pane.xAxisMinutes->maximum;
    } else {
        for (const auto& trace : pane.traces)
            for (const auto& p : trace.points)
                if (std::isfinite(p.x)) {
                    xLow = std::min(xLow, p.x);
                    xHigh = std::max(xHigh, p.x);
                }
    }
    if (xLow > xHigh) {
        // No finite x was found, so the infinities are still in place and give way to 0 to 1.
        xLow = 0;
        xHigh = 1;
    } else if (xLow == xHigh) {
        // A single x gets some room on both sides: 3 becomes 2.5 to 3.5, and 200 becomes 198 to
        // 202.
        double half = std::max(0.5, std::abs(xLow) * 0.01);
        xLow -= half;
        xHigh += half;
    }
    // Starts at zero, so positive data is drawn from a zero baseline; negative values pull it
    // down.
    double yLow = 0, yHigh = -INFINITY;
    auto take = [&](double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y) || x < xLow || x > xHigh) return;
        yLow = std::min(yLow, y);
        yHigh = std::max(yHigh, y);
    };
    for (const auto& trace : pane.traces)
        for (const auto& p : trace.points) take(p.x, p.y);
    // Labels can lie a little above their apex, so their heights count as well.
    for (const auto& label : pane.labels) take(label.x, label.y);
    // Also true when nothing was taken and yHigh is still minus infinity; the axis then spans 1.
    if (!(yHigh > yLow)) yHigh = yLow + 1;
    r.xLow = xLow;
    r.xHigh = xHigh;
    r.yLow = yLow;
    // With a maximum of 100 and a fraction of 0.2 the axis ends at 125, which puts the maximum at
    // 80% of the height.
    r.yHigh = yLow + (yHigh - yLow) / (1 - headroomFraction);
    return r;
}

// Indexes of the points to draw: all of them, or per pixel column the first, lowest, highest and last, which
// draws the same picture from a fraction of the points.
std::vector<size_t> PointsToDraw(const TracePoints& points, const Scale& sx, double plotWidthPx) {
    std::vector<size_t> keep;
    // Up to four points per pixel column there is nothing to gain, as a column can keep that many
    // anyway.
    if (points.size() <= static_cast<size_t>(4 * plotWidthPx)) {
        keep.resize(points.size());
        for (size_t i = 0; i < points.size(); ++i) keep[i] = i;
        return keep;
    }
    size_t start = 0;
    while (start < points.size()) {
        double column = std::floor(sx(points[start].x));
        size_t end = start, low = start, high = start;
        // A group is a run of neighbouring points in one column, so the order of the points is
        // kept. NaN is not equal to itself, so a NaN column gives an empty run, handled below.
        while (end < points.size() && std::floor(sx(points[end].x)) == column) {
            if (points[end].y < points[low].y) low = end;
            if (points[end].y > points[high].y) high = end;
            ++end;
        }
        if (end == start) end = start + 1;  // a non-finite x: keep it so the line breaks there
        // Listed in index order so that the line does not run backwards. Points 10 to 19 with the
        // lowest at 17 and the highest at 12 give 10, 12, 17 and 19; equal neighbours are dropped
        // below.
        size_t picks[] = {start, std::min(low, high), std::max(low, high), end - 1};
        for (size_t p : picks)
            if (keep.empty() || keep.back() != p) keep.push_back(p);
        start = end;
    }
    return keep;
}

// The original scale of the analog trace at `index`, when the host knows it and it can be drawn.
const OriginalScale* OriginOf(const PaneSnapshot& pane, size_t index) {
    // A factor of 0 is refused because the right axis divides by it to get back to the plot's
    // heights. The pointer refers into the pane and is good as long as the pane is.
    for (const AnalogOrigin& origin : pane.analogOrigins)
        if (origin.trace == index && index < pane.traces.size() && pane.traces[index].analog &&
            std::isfinite(origin.scale.offset) && std::isfinite(origin.scale.factor) && origin.scale.factor != 0)
            return &origin.scale;
    return nullptr;
}

// The scale the pane shows on its right: that of its first analog trace with one.
const OriginalScale* RightAxisScale(const PaneSnapshot& pane) {
    for (size_t i = 0; i < pane.traces.size(); ++i)
        if (const OriginalScale* scale = OriginOf(pane, i)) return scale;
    return nullptr;
}

// A pane's legend: one entry per trace, and the tail the entries share ("from Sample 1 (…) of FILE"), which
// is said once in a caption instead of being cut off at the end of every entry.
struct Legend {
    std::vector<std::string> entries;
    std::string caption;
};

// Builds the legend in two passes: the first finds out whether all mass traces end in the same
// tail, the second writes the entries and drops that tail from them. Analog traces have no say in
// the first pass, but lose the tail when their title ends with it.
Legend LegendOf(const PaneSnapshot& pane) {
    Legend legend;
    // A view into the titles of the pane, which does not change while this runs.
    std::optional<std::string_view> tail;
    bool shared = true;
    for (const auto& trace : pane.traces) {
        if (trace.analog) continue;
        const size_t from = trace.title.find(" from ");
        // Leaves out the blank but keeps the word "from", so the caption can begin with it.
        const std::string_view own =
            from == std::string::npos ? std::string_view{} : std::string_view(trace.title).substr(from + 1);
        // One mass trace without a tail, or with another one, is enough to keep all titles whole.
        if (own.empty() || (tail && *tail != own)) shared = false;
        tail = own;
    }
    // Without a mass trace there is no tail to show.
    shared = shared && tail;
    if (shared) legend.caption = ValidUtf8(std::string(*tail));
    for (size_t i = 0; i < pane.traces.size(); ++i) {
        const TraceSnapshot& trace = pane.traces[i];
        std::string title = trace.title;
        // "XIC 285.1 from Sample 1" has 23 bytes and its tail 13; erasing from 23 - 13 - 1 = 9
        // also takes the blank and leaves "XIC 285.1".
        if (shared && title.size() > tail->size() &&
            std::string_view(title).substr(title.size() - tail->size()) == *tail)
            title.erase(title.size() - tail->size() - 1);
        // Repaired after the cut, because the tail was compared as raw bytes and a repair can
        // change lengths.
        title = ValidUtf8(title);
        if (trace.analog) {
            const OriginalScale* original = OriginOf(pane, i);
            if (title.empty()) title = original ? ValidUtf8(original->channel) : "ADC channel";
            title += original ? " (rescaled, right axis)" : " (analog, rescaled)";
        } else if (title.empty()) {
            // A title that is empty, or became so without its tail, is named by its 1-based
            // position.
            title = "Trace " + std::to_string(i + 1);
        }
        legend.entries.push_back(std::move(title));
    }
    return legend;
}

// Draws a whole workspace once. It keeps references to the canvas, workspace and options, so these
// have to outlive it. When layouts is given, the places of plots and labels are added to it during
// the drawing.
class WorkspacePainter {
public:
    WorkspacePainter(Canvas& cr, const WorkspaceSnapshot& workspace, const RenderOptions& options,
                     std::vector<PaneLayout>* layouts = nullptr)
        : paint_(cr, std::min(options.widthPx / 1600.0, options.heightPx / 1000.0)),
          workspace_(workspace),
          options_(options),
          layouts_(layouts) {}

    // Fills the background, writes the header line, then shares the remaining height among the
    // panes and draws them from top to bottom.
    void Draw() {
        Canvas& cr = paint_.Context();
        cr.SetColour({1, 1, 1}, 1);
        cr.Paint();
        double width = options_.widthPx, height = options_.heightPx;
        std::string note = HeaderNote();
        // The note is measured first, so that the title can be shortened to leave it room at the
        // right.
        const double noteWidth = note.empty() ? 0 : paint_.TextWidth(note, U(15));
        std::string title = ValidUtf8(options_.title.empty() ? workspace_.fileName : options_.title);
        if (title.empty()) title = "Workspace";
        // The title keeps at least U(60), even when a long note leaves it less than that.
        paint_.Text(paint_.Fit(title, std::max(U(60), width - U(120) - noteWidth), U(24), true), U(40), U(36), U(24), 0,
                    kInk, true);
        if (!note.empty()) paint_.Text(note, width - U(40), U(36), U(15), 1, kMuted);

        double top = U(68), bottom = height - U(12), gap = U(18);
        // Returning here also keeps size() - 1 below from wrapping round for an empty list.
        if (workspace_.panes.empty()) {
            paint_.Text("No panes", width / 2, (top + bottom) / 2, U(18), 0.5, kMuted);
            return;
        }
        std::vector<double> weights;
        // A pane with several traces gets 1.8 times the height of one with a single trace: of 700
        // pixels, two such panes get 450 and 250.
        for (const auto& pane : workspace_.panes) weights.push_back(pane.traces.size() > 1 ? 1.8 : 1.0);
        double total = 0;
        for (double w : weights) total += w;
        double available = bottom - top - gap * static_cast<double>(workspace_.panes.size() - 1);
        double y = top;
        for (size_t i = 0; i < workspace_.panes.size(); ++i) {
            double h = available * weights[i] / total;
            DrawPane(workspace_.panes[i], Rect{0, y, width, h});
            y += h + gap;
        }
    }

private:
    double U(double v) const { return paint_.U(v); }

    // The kind of scans shown and the selection as the user gave it: "MS1 +   Selection 0.145–0.324 min".
    std::string HeaderNote() const {
        std::string note = ValidUtf8(workspace_.experimentName);
        // Takes the first selection of the first pane that has one; the others show just as bands
        // in their plots.
        for (const auto& pane : workspace_.panes)
            if (!pane.selections.empty()) {
                const auto& s = pane.selections.front();
                note += (note.empty() ? "" : "  \u00b7  ") + std::string("Selection ") +
                        ShortestNumber(s.startMinutes) + "\u2013" + ShortestNumber(s.endMinutes) + " min";
                break;
            }
        return note;
    }

    // Draws one pane in its strip of the picture. Margins come off first, then the data ranges fix
    // the two scales, and all later steps share those scales so that traces, ticks and labels line
    // up.
    void DrawPane(const PaneSnapshot& pane, Rect area) {
        Canvas& cr = paint_.Context();
        const OriginalScale* rightAxis = RightAxisScale(pane);
        double legendWidth = U(330), rightAxisRoom = rightAxis ? U(84) : 0;
        Rect plot{U(118), area.y + U(14), 0, 0};
        // At 1600 by 1000 the plot is 1600 - 118 - 330 - 28 = 1124 wide, or 1040 with a right
        // axis.
        plot.w = area.w - plot.x - legendWidth - U(28) - rightAxisRoom;
        plot.h = area.h - U(14) - U(58);
        // Leaves before a layout is added, so a pane too small to draw has no entry and the list
        // can be shorter than the panes.
        if (plot.w < 10 || plot.h < 10) return;
        PaneLayout* layout = nullptr;
        if (layouts_) {
            layouts_->push_back({plot.x, plot.y, plot.w, plot.h, {}});
            // Adding the next pane's layout may move the vector's elements, so this pointer is
            // used only while this pane is drawn.
            layout = &layouts_->back();
        }

        if (pane.active) {
            SetColour(kStyle.palette[0], 0.85);
            cr.Rectangle(U(10), plot.y, U(4), plot.h);
            cr.Fill();
        }
        double labelRoom = pane.labels.empty() ? U(8) : U(30);
        // Labels sit above their apex, so a pane with labels keeps more room at the top. The limit
        // of 0.4 stops a low plot from giving most of its height to that.
        Ranges r = DataRanges(pane, std::min(0.4, labelRoom / plot.h));
        Scale sx{r.xLow, r.xHigh, plot.x, plot.Right()};
        // Bottom comes first because pixel y grows downwards while intensity grows upwards.
        Scale sy{r.yLow, r.yHigh, plot.Bottom(), plot.y};
        // Aims at one tick per U(130) of width, and at no fewer than 2 in a narrow plot.
        AxisTicks xTicks = NiceTicks(r.xLow, r.xHigh, std::max(2, static_cast<int>(plot.w / U(130))));
        AxisTicks yTicks = NiceTicks(r.yLow, r.yHigh, std::max(2, static_cast<int>(plot.h / U(70))));

        // Grid and selections under the data.
        cr.Save();
        // The clip holds until Restore and keeps bands, grid and traces inside the plot, including
        // lines to points outside a given x range.
        cr.Rectangle(plot.x, plot.y, plot.w, plot.h);
        cr.Clip();
        for (const auto& selection : pane.selections) {
            // The ends are put in order, so a selection dragged from right to left gives the same
            // band.
            double a = sx(std::min(selection.startMinutes, selection.endMinutes));
            double b = sx(std::max(selection.startMinutes, selection.endMinutes));
            if (!std::isfinite(a) || !std::isfinite(b)) continue;
            SetColour({1.0, 0.78, 0.25}, 0.22);
            // At least one pixel wide, so that a selection of a single scan stays visible.
            cr.Rectangle(a, plot.y, std::max(b - a, 1.0), plot.h);
            cr.Fill();
            SetColour({0.85, 0.55, 0.05}, 0.8);
            cr.SetLineWidth(U(1.2));
            for (double edge : {a, b}) {
                cr.MoveTo(edge, plot.y);
                cr.LineTo(edge, plot.Bottom());
            }
            cr.Stroke();
        }
        SetColour(kGrid);
        cr.SetLineWidth(std::max(1.0, U(1)));
        for (double v : xTicks.values) {
            cr.MoveTo(sx(v), plot.y);
            cr.LineTo(sx(v), plot.Bottom());
        }
        for (double v : yTicks.values) {
            cr.MoveTo(plot.x, sy(v));
            cr.LineTo(plot.Right(), sy(v));
        }
        cr.Stroke();
        for (size_t i = 0; i < pane.traces.size(); ++i) DrawTrace(pane, i, sx, sy, plot.w);
        cr.Restore();

        if (pane.traces.empty()) paint_.Text("No traces", plot.x + plot.w / 2, plot.y + plot.h / 2, U(16), 0.5, kMuted);
        // Drawn after the clip is lifted, since tick marks and numbers lie outside the plot.
        // Labels come after the axes and traces, so their white backing covers what is below them.
        DrawAxes(plot, sx, sy, xTicks, yTicks);
        if (rightAxis) DrawOriginalAxis(plot, sy, r, *rightAxis);
        DrawLabels(pane, plot, sx, sy, layout);
        DrawLegend(pane, Rect{plot.Right() + rightAxisRoom + U(24), plot.y, legendWidth - U(12), plot.h});
    }

    // Draws a trace as a line through its finite points, with a gap where a value is not finite. A
    // trace with a single finite point has no line to show and gets a dot.
    void DrawTrace(const PaneSnapshot& pane, size_t index, const Scale& sx, const Scale& sy, double plotWidth) {
        Canvas& cr = paint_.Context();
        const TraceSnapshot& trace = pane.traces[index];
        const TraceStyle style = StyleOf(pane, index);
        SetColour(style.colour);
        cr.SetLineWidth(U(trace.analog ? 1.6 : 1.8));
        SetDash(style.dashesInUnits, 1);
        std::vector<size_t> keep = PointsToDraw(trace.points, sx, plotWidth);
        bool drawing = false;
        size_t finite = 0;
        for (size_t i : keep) {
            const Point& p = trace.points[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                // The next finite point starts with MoveTo, so no line bridges the gap.
                drawing = false;
                continue;
            }
            ++finite;
            if (drawing)
                cr.LineTo(sx(p.x), sy(p.y));
            else
                cr.MoveTo(sx(p.x), sy(p.y));
            drawing = true;
        }
        cr.Stroke();
        // Dashes stay set on the canvas, so they are cleared before the next line is drawn.
        cr.SetDash({});
        if (finite == 1)
            for (const Point& p : trace.points)
                if (std::isfinite(p.x) && std::isfinite(p.y)) {
                    cr.NewPath();
                    cr.Circle(sx(p.x), sy(p.y), U(3.5));
                    cr.Fill();
                }
    }

    // Turns dash lengths from units into pixels; factor shortens them where the line itself is
    // short, as in the legend.
    void SetDash(const std::vector<double>& dashesInUnits, double factor) {
        std::vector<double> dashes;
        for (double d : dashesInUnits) dashes.push_back(U(d) * factor);
        paint_.Context().SetDash(dashes);
    }

    void DrawAxes(const Rect& plot, const Scale& sx, const Scale& sy, const AxisTicks& xTicks,
                  const AxisTicks& yTicks) {
        Canvas& cr = paint_.Context();
        SetColour(kInk);
        cr.SetLineWidth(U(1.3));
        // One stroke from the top left down and along the bottom, so the corner is joined; the
        // ticks go into the same path.
        cr.MoveTo(plot.x, plot.y);
        cr.LineTo(plot.x, plot.Bottom());
        cr.LineTo(plot.Right(), plot.Bottom());
        for (double v : xTicks.values) {
            cr.MoveTo(sx(v), plot.Bottom());
            cr.LineTo(sx(v), plot.Bottom() + U(5));
        }
        for (double v : yTicks.values) {
            cr.MoveTo(plot.x, sy(v));
            cr.LineTo(plot.x - U(5), sy(v));
        }
        cr.Stroke();
        for (double v : xTicks.values)
            paint_.Text(FormatMinutesTick(v, xTicks.step), sx(v), plot.Bottom() + U(18), U(14), 0.5, kInk);
        for (double v : yTicks.values)
            paint_.Text(FormatCountTick(v, yTicks.step), plot.x - U(9), sy(v), U(14), 1, kInk);
        paint_.Text("Retention time (min)", plot.x + plot.w / 2, plot.Bottom() + U(42), U(15), 0.5, kMuted);
        // The origin moves to the middle of the caption's place and is turned a quarter, so the
        // text is drawn at 0, 0. Restore undoes both for the steps that follow.
        cr.Save();
        cr.Translate(plot.x - U(88), plot.y + plot.h / 2);
        cr.Rotate(-M_PI / 2);
        paint_.Text("Intensity (counts)", 0, 0, U(15), 0.5, kMuted);
        cr.Restore();
    }

    // The analog channel's own values, on a second axis at the right: the same heights, read in its units.
    void DrawOriginalAxis(const Rect& plot, const Scale& sy, const Ranges& r, const OriginalScale& scale) {
        Canvas& cr = paint_.Context();
        // Original value = offset + factor * plotted height. With an offset of 5 and a factor of
        // 0.01, heights 0 to 1000 read as 5 to 15; a negative factor swaps the ends, hence min and
        // max below.
        const double a = scale.offset + scale.factor * r.yLow, b = scale.offset + scale.factor * r.yHigh;
        AxisTicks ticks = NiceTicks(std::min(a, b), std::max(a, b), std::max(2, static_cast<int>(plot.h / U(70))));
        // The inverse, to place a tick: with the same numbers, 10 goes to (10 - 5) / 0.01 = 500,
        // half-way up.
        auto at = [&](double original) { return sy((original - scale.offset) / scale.factor); };
        SetColour(kAnalog);
        cr.SetLineWidth(U(1.3));
        cr.MoveTo(plot.Right(), plot.y);
        cr.LineTo(plot.Right(), plot.Bottom());
        for (double v : ticks.values) {
            cr.MoveTo(plot.Right(), at(v));
            cr.LineTo(plot.Right() + U(5), at(v));
        }
        cr.Stroke();
        for (double v : ticks.values)
            paint_.Text(FormatCountTick(v, ticks.step), plot.Right() + U(9), at(v), U(14), 0, kAnalog);
        std::string title = ValidUtf8(scale.channel);
        if (title.empty()) title = "ADC channel";
        title += scale.unit.empty() ? " (channel values)" : " (" + ValidUtf8(scale.unit) + ")";
        cr.Save();
        cr.Translate(plot.Right() + U(70), plot.y + plot.h / 2);
        cr.Rotate(M_PI / 2);
        // The text is turned, so the plot's height is the length it has to fit.
        paint_.Text(paint_.Fit(title, plot.h, U(15)), 0, 0, U(15), 0.5, kMuted);
        cr.Restore();
    }

    // The point of a mass trace that a label marks: the highest point at the label's x that lies at or below
    // the label (labels sit a little above the apex they name).
    std::optional<std::pair<Point, size_t>> ApexOf(const PaneSnapshot& pane, const LabelSnapshot& label) const {
        // Holds a copy of the point and the index of its trace, which later picks the label's
        // colour.
        std::optional<std::pair<Point, size_t>> best;
        for (size_t t = 0; t < pane.traces.size(); ++t) {
            const auto& points = pane.traces[t].points;
            if (pane.traces[t].analog) continue;
            // The binary search needs the points sorted by x. A match has to equal the label's x
            // exactly; a label between two points has no apex.
            auto it = std::lower_bound(points.begin(), points.end(), label.x,
                                       [](const Point& p, double x) { return p.x < x; });
            for (; it != points.end() && it->x == label.x; ++it)
                if (it->y <= label.y && (!best || it->y > best->first.y)) best = std::pair{*it, t};
        }
        return best;
    }

    // Labels stay whole inside the plot area, clear of the axes and their ticks: each goes above its apex,
    // moved inward at an edge and up past the labels placed before it; where there is no room above, it goes
    // beside the apex. A leader line joins a label that moved away to its apex.
    void DrawLabels(const PaneSnapshot& pane, const Rect& plot, const Scale& sx, const Scale& sy, PaneLayout* layout) {
        Canvas& cr = paint_.Context();
        const LabelRules& rules = kStyle.labels;
        double size = U(rules.textSize);
        struct Placed {
            const LabelSnapshot* label;
            std::optional<std::pair<Point, size_t>> apex;
        };
        // Finite labels with their apexes; the pointers refer into the pane, which outlives this
        // call.
        std::vector<Placed> order;
        for (const auto& label : pane.labels)
            if (std::isfinite(label.x) && std::isfinite(label.y)) order.push_back({&label, ApexOf(pane, label)});
        // The tallest labels keep their place; lower ones move up out of their way.
        std::stable_sort(order.begin(), order.end(),
                         [](const Placed& a, const Placed& b) { return a.label->y > b.label->y; });
        const double pad = U(rules.pad);
        const Rect inner{plot.x + pad, plot.y + pad, plot.w - 2 * pad, plot.h - 2 * pad};
        // The boxes placed so far, which later labels have to avoid.
        std::vector<Rect> taken;
        cr.Save();
        cr.Rectangle(plot.x, plot.y, plot.w, plot.h);
        cr.Clip();
        for (const auto& [label, apex] : order) {
            const double x = sx(label->x), y = sy(label->y);
            // Without an apex the label's own position takes its place for the ring and the leader
            // line.
            const double markX = apex ? sx(apex->first.x) : x, markY = apex ? sy(apex->first.y) : y;
            // Labels outside the shown x range are dropped; the pixel of tolerance keeps one that
            // rounding puts just past the edge.
            if (markX < plot.x - 1 || markX > plot.Right() + 1) continue;
            std::string text = ValidUtf8(label->text);
            const double h = size + U(rules.textPad);
            // No box is wider than the inner plot; the text is shortened below when that limit
            // takes effect.
            const double w = std::min(paint_.TextWidth(text, size) + U(rules.textPad + 2), inner.w);
            if (w < paint_.TextWidth(text, size) + U(rules.textPad + 2))
                text = paint_.Fit(text, inner.w - U(rules.textPad + 2), size);
            const double markRadius = U(rules.markRadius);
            // The square around the apex that the label has to leave free, so that its ring stays
            // visible.
            const Rect mark{markX - markRadius, markY - markRadius, 2 * markRadius, 2 * markRadius};
            auto inside = [&](Rect box) {
                // The inner max keeps the upper bound from falling below the lower one, which
                // std::clamp does not allow, when a box is larger than the plot.
                box.x = std::clamp(box.x, inner.x, std::max(inner.x, inner.Right() - box.w));
                box.y = std::clamp(box.y, inner.y, std::max(inner.y, inner.Bottom() - box.h));
                return box;
            };
            auto clash = [&](const Rect& box) {
                if (box.Overlaps(mark)) return true;
                return std::any_of(taken.begin(), taken.end(), [&](const Rect& t) { return t.Overlaps(box); });
            };
            // Above the apex, stepping up past the labels in the way while it stays inside.
            Rect box = inside(Rect{x - w / 2, y - U(rules.above) - h, w, h});
            // An apex at y = 200 with unit 1 and h = 17.5 gives a box at 176.5. If a label at 170
            // is in the way, the next try is 170 - 17.5 - 1 = 151.5.
            for (int attempt = 0; attempt < rules.attempts && clash(box); ++attempt) {
                auto in = std::find_if(taken.begin(), taken.end(), [&](const Rect& t) { return t.Overlaps(box); });
                // When no placed label overlaps, the clash is with the mark itself, and the box
                // goes above that.
                const double up = in != taken.end() ? in->y - h - U(rules.step) : mark.y - h - U(rules.step);
                // No room above: the box still clashes, which leads to the tries beside the apex.
                if (up < inner.y) break;
                box.y = up;
            }
            if (clash(box)) {
                // Beside the apex, right then left, and the first of them when both are taken.
                const Rect right = inside(Rect{mark.Right() + U(rules.beside), markY - h / 2, w, h});
                // Near an edge the clamping can push a box back over its own mark; clash notices
                // that, so an apex at the right edge gets its label on the left.
                const Rect left = inside(Rect{mark.x - U(rules.beside) - w, markY - h / 2, w, h});
                if (!clash(right))
                    box = right;
                else if (!clash(left))
                    box = left;
            }
            taken.push_back(box);
            // The text is recorded as drawn, with the ellipsis if it was shortened.
            if (layout) layout->labels.push_back({text, box.x, box.y, box.w, box.h});
            // A label without an apex belongs to no trace and takes the ink colour.
            const TraceStyle style = apex ? StyleOf(pane, apex->second) : TraceStyle{kInk, {}};
            const Colour colour = Darker(style.colour, rules.darker);
            // The nearest point of the box to the apex: a leader line when the label had to move away.
            const double nearX = std::clamp(markX, box.x, box.Right()), nearY = std::clamp(markY, box.y, box.Bottom());
            // In its usual place a label lies U(6) above the apex, within the limit of U(4.5 + 3),
            // so it gets no line.
            if (std::hypot(nearX - markX, nearY - markY) > markRadius + U(rules.beside)) {
                SetColour(colour, 0.6);
                cr.SetLineWidth(U(0.9));
                const double d = std::hypot(nearX - markX, nearY - markY);
                // Starts at the rim of the clear circle instead of its centre, so the line does
                // not cross the ring. d is above the limit just tested and so not zero.
                cr.MoveTo(markX + (nearX - markX) / d * markRadius, markY + (nearY - markY) / d * markRadius);
                cr.LineTo(nearX, nearY);
                cr.Stroke();
            }
            // A white halo keeps the text readable over traces.
            SetColour({1, 1, 1}, rules.halo);
            cr.Rectangle(box.x, box.y, box.w, box.h);
            cr.Fill();
            paint_.Text(text, box.x + box.w / 2, box.y + box.h / 2, size, 0.5, colour);
            cr.NewPath();  // the text left a current point that the arc would join
            cr.Circle(markX, markY, U(rules.markDot));
            SetColour({1, 1, 1});
            // Keeps the circle's path, so that the Stroke below can draw the coloured ring round
            // the white disc.
            cr.FillPreserve();
            SetColour(colour);
            cr.SetLineWidth(U(1.6));
            cr.Stroke();
        }
        cr.Restore();
    }

    // Writes the shared caption at the top, then one row per trace with a sample of its line. When
    // the rows do not fit they become smaller, and if that is not enough the last row tells how
    // many are left out.
    void DrawLegend(const PaneSnapshot& pane, const Rect& area) {
        if (pane.traces.empty()) return;
        Canvas& cr = paint_.Context();
        const Legend legend = LegendOf(pane);
        double y = area.y;
        if (!legend.caption.empty()) {
            // At most three lines, broken at a blank where one is near, the last one cut short.
            const double captionSize = U(12.5), line = U(17);
            std::string rest = legend.caption;
            for (int lines = 0; lines < 3 && !rest.empty(); ++lines) {
                // The third line takes all that is left, and Fit shortens it with an ellipsis.
                size_t cut = lines == 2 ? rest.size() : paint_.FittingPrefix(rest, area.w, captionSize);
                if (cut < rest.size()) {
                    const size_t blank = rest.rfind(' ', cut);
                    // For a cut at 40 a blank at 30 is used, but one at 15 is not, as it would
                    // leave the line more than half empty; the word is split instead.
                    if (blank != std::string::npos && blank > cut / 2) cut = blank;
                }
                paint_.Text(paint_.Fit(rest.substr(0, cut), area.w, captionSize), area.x, y + line / 2, captionSize, 0,
                            kMuted);
                y += line;
                // Drops the blank at the break, so the next line does not start with it.
                rest.erase(0, cut < rest.size() && rest[cut] == ' ' ? cut + 1 : cut);
            }
            y += U(6);
        }
        const double height = area.Bottom() - y;
        double size = U(13.5), row = U(21);
        // The height can be negative after a caption in a low pane; the max keeps the conversion
        // to size_t in range.
        size_t fits = static_cast<size_t>(std::max(0.0, height) / row);
        if (pane.traces.size() > fits) {
            size = U(11);
            row = U(16);
            fits = static_cast<size_t>(std::max(0.0, height) / row);
        }
        // With 15 traces and room for 10, 9 are shown and the tenth row says that 6 more follow.
        size_t shown = pane.traces.size() <= fits ? pane.traces.size() : (fits > 0 ? fits - 1 : 0);
        // Text is centred on y, so the first row starts half a row down.
        y += row / 2;
        for (size_t i = 0; i < shown; ++i) {
            const TraceSnapshot& trace = pane.traces[i];
            const TraceStyle style = StyleOf(pane, i);
            SetColour(style.colour);
            cr.SetLineWidth(U(trace.analog ? 1.8 : 2.6));
            // The sample is just U(26) long; dashes of 7 and 5 shrink to a period of 8.4, so about
            // three of them show.
            SetDash(style.dashesInUnits, 0.7);
            cr.MoveTo(area.x, y);
            cr.LineTo(area.x + U(26), y);
            cr.Stroke();
            cr.SetDash({});
            // Entries and traces have the same indexes, as LegendOf adds one entry per trace.
            paint_.Text(paint_.Fit(legend.entries[i], area.w - U(34), size), area.x + U(34), y, size, 0,
                        trace.analog ? kMuted : kInk);
            y += row;
        }
        if (shown < pane.traces.size())
            paint_.Text("\u2026 and " + std::to_string(pane.traces.size() - shown) + " more", area.x + U(34), y, size,
                        0, kMuted);
    }

    void SetColour(Colour c, double alpha = 1) { paint_.SetColour(c, alpha); }

    Painter paint_;
    const WorkspaceSnapshot& workspace_;
    const RenderOptions& options_;
    std::vector<PaneLayout>* layouts_;
};

}  // namespace

namespace {

// Throws before a canvas is opened. Both sides have to lie within the limits, ends included: 200
// by 16000 passes, 199 by 1000 does not.
void CheckSize(const RenderOptions& options) {
    auto inRange = [](int v) { return v >= 200 && v <= 16000; };
    if (!inRange(options.widthPx) || !inRange(options.heightPx))
        throw util::ExportError("image size " + std::to_string(options.widthPx) + "x" +
                                std::to_string(options.heightPx) + " px is outside 200 to 16000 px a side");
}

}  // namespace

std::string RenderWorkspace(const WorkspaceSnapshot& workspace, ImageFormat format, const RenderOptions& options) {
    CheckSize(options);
    std::unique_ptr<Canvas> canvas = OpenCanvas(format, options.widthPx, options.heightPx);
    // The painter is a temporary that is gone after this line, before Finish turns the canvas into
    // the returned bytes.
    WorkspacePainter(*canvas, workspace, options).Draw();
    return canvas->Finish();
}

std::vector<PaneLayout> LayoutWorkspace(const WorkspaceSnapshot& workspace, const RenderOptions& options) {
    CheckSize(options);
    std::vector<PaneLayout> layouts;
    // Label places depend on measured text, so the picture is really drawn; the canvas is then
    // dropped without producing an image.
    std::unique_ptr<Canvas> canvas = OpenCanvas(ImageFormat::Png, options.widthPx, options.heightPx);
    WorkspacePainter(*canvas, workspace, options, &layouts).Draw();
    return layouts;
}

void WriteWorkspaceImage(const std::string& path, const WorkspaceSnapshot& workspace, ImageFormat format,
                         const RenderOptions& options) {
    // The image is complete in memory before the file is touched, so a failure while drawing
    // leaves an existing file as it was.
    util::WriteFileAtomically(path, RenderWorkspace(workspace, format, options));
}

void ReleaseRenderCaches() noexcept {
    ReleaseCanvasCaches();
}

std::optional<ImageFormat> ImageFormatForPath(const std::string& path) {
    // Compares the end of the path without regard to case, so plot.PNG is a PNG. The extension has
    // to be passed in lower case, since only the path's letters are converted.
    auto endsWith = [&](const char* extension) {
        size_t n = std::char_traits<char>::length(extension);
        if (path.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != extension[i]) return false;
        return true;
    };
    if (endsWith(".png")) return ImageFormat::Png;
    if (endsWith(".svg")) return ImageFormat::Svg;
    // Any other ending gives no format, which leaves the choice or the error to the caller.
    return std::nullopt;
}

}  // namespace halvorin::render
