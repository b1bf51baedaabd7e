// The canvas on Windows, where there is no cairo: PNG drawn with GDI+ (its flat API) on a 24-bit bitmap and
// encoded by its PNG codec, recording the path as cairo builds it (figures of points and whole circles) and
// drawing it at Stroke/Fill; the SVG is SvgCanvas's, with text widths measured by GDI+ in the same font.
#include "halvorin/render/Canvas.h"

// In this order: GDI+ needs both before it.
#include <windows.h>
//
#include <objidl.h>
//
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "halvorin/render/PathRecordingCanvas.h"
#include "halvorin/render/SvgCanvas.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::render {

namespace {

namespace gp = Gdiplus;
namespace flat = Gdiplus::DllExports;

// The flat API reports failure by status instead of throwing, so each call is wrapped here; `what`
// names the step in the message, followed by the status as a number.
void Check(gp::GpStatus status, const char* what) {
    if (status != gp::Ok)
        throw util::ExportError(std::string("cannot draw the workspace (") + what + "): GDI+ status " +
                                std::to_string(static_cast<int>(status)));
}

// GDI+ is started once, on first use, and shut down by ReleaseCanvasCaches.
struct GdiplusSession {
    // Guards token and started together, so two threads opening their first canvases start GDI+
    // once.
    std::mutex mutex;
    ULONG_PTR token = 0;
    bool started = false;

    void Start() {
        std::lock_guard lock(mutex);
        if (started) return;
        gp::GdiplusStartupInput input;
        // A failed start throws before `started` is set, so the next Start tries again.
        Check(gp::GdiplusStartup(&token, &input, nullptr), "GDI+ start-up");
        started = true;
    }
    // Clears `started`, so a later Start brings GDI+ up afresh. GDI+ objects must be deleted
    // before this runs, since their deleters call into the library.
    void Stop() noexcept {
        std::lock_guard lock(mutex);
        if (started) gp::GdiplusShutdown(token);
        started = false;
    }
};

// Built on the first call, which C++ makes thread-safe. The session has no destructor of its own,
// so GDI+ is shut down by Stop and not at program exit.
GdiplusSession& Gdiplus() {
    static GdiplusSession session;
    return session;
}

// The delete function is part of the type, so a handle stays as small as a raw pointer. Its status
// is dropped, because a deleter has nobody to report to.
template <class T, auto Delete>
struct GpDeleter {
    void operator()(T* object) const noexcept { Delete(object); }
};
using Bitmap = std::unique_ptr<gp::GpBitmap, GpDeleter<gp::GpImage, flat::GdipDisposeImage>>;
using Graphics = std::unique_ptr<gp::GpGraphics, GpDeleter<gp::GpGraphics, flat::GdipDeleteGraphics>>;
using Path = std::unique_ptr<gp::GpPath, GpDeleter<gp::GpPath, flat::GdipDeletePath>>;
using Pen = std::unique_ptr<gp::GpPen, GpDeleter<gp::GpPen, flat::GdipDeletePen>>;
using Brush = std::unique_ptr<gp::GpSolidFill, GpDeleter<gp::GpBrush, flat::GdipDeleteBrush>>;
using Font = std::unique_ptr<gp::GpFont, GpDeleter<gp::GpFont, flat::GdipDeleteFont>>;
using Family = std::unique_ptr<gp::GpFontFamily, GpDeleter<gp::GpFontFamily, flat::GdipDeleteFontFamily>>;
using Format = std::unique_ptr<gp::GpStringFormat, GpDeleter<gp::GpStringFormat, flat::GdipDeleteStringFormat>>;

// The sans-serif face: the first of these the system has, else GDI+'s own choice.
Family SansSerif() {
    for (const wchar_t* name : {L"Arial", L"Liberation Sans", L"DejaVu Sans", L"Tahoma"}) {
        gp::GpFontFamily* family = nullptr;
        if (flat::GdipCreateFontFamilyFromName(name, nullptr, &family) == gp::Ok) return Family(family);
    }
    gp::GpFontFamily* family = nullptr;
    Check(flat::GdipGetGenericFontFamilySansSerif(&family), "font");
    // The generic families belong to GDI+; a clone is ours to delete.
    gp::GpFontFamily* clone = nullptr;
    Check(flat::GdipCloneFontFamily(family, &clone), "font");
    return Family(clone);
}

// The current font, measured in GDI+ for both backends.
class TextMeasure {
public:
    // GDI+ must already run when this is built. Each raw object goes to its owner before the next
    // Check that could throw, so a failure halfway leaks nothing.
    TextMeasure() {
        gp::GpStringFormat* format = nullptr;
        Check(flat::GdipStringFormatGetGenericTypographic(&format), "text format");
        // The generic typographic format is shared within GDI+, so the flags are set on a clone.
        gp::GpStringFormat* own = nullptr;
        Check(flat::GdipCloneStringFormat(format, &own), "text format");
        format_.reset(own);
        // Trailing spaces count towards the width, and a label stays on one line however long it
        // is.
        Check(flat::GdipSetStringFormatFlags(own, gp::StringFormatFlagsMeasureTrailingSpaces |
                                                      gp::StringFormatFlagsNoWrap | gp::StringFormatFlagsNoClip),
              "text format");
        family_ = SansSerif();
        gp::GpBitmap* bitmap = nullptr;
        // Measuring needs a graphics context, and this one-pixel bitmap exists to supply it;
        // nothing is drawn on it.
        Check(flat::GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat24bppRGB, nullptr, &bitmap), "text bitmap");
        scratch_.reset(bitmap);
        gp::GpGraphics* graphics = nullptr;
        Check(flat::GdipGetImageGraphicsContext(bitmap, &graphics), "text bitmap");
        measuring_.reset(graphics);
        // The same hint as on the PNG's graphics: widths depend on it, and measured text must
        // match drawn text.
        Check(flat::GdipSetTextRenderingHint(graphics, gp::TextRenderingHintAntiAlias), "text");
    }

    void SetFont(double size, bool bold) {
        // The test of font_ makes the first call create a font even when it asks for the initial
        // size 10, regular.
        if (font_ && size == size_ && bold == bold_) return;
        gp::GpFont* font = nullptr;
        // The size is in pixels. On failure Check throws before the members change, so font, size
        // and weight still belong together.
        Check(flat::GdipCreateFont(family_.get(), static_cast<gp::REAL>(size),
                                   bold ? gp::FontStyleBold : gp::FontStyleRegular, gp::UnitPixel, &font),
              "font");
        font_.reset(font);
        size_ = size;
        bold_ = bold;
    }

    // The family gives its metrics in design units, scaled here by size / em: at size 12 with an
    // em of 2048, an ascent of 1854 becomes 12 * 1854 / 2048 = 10.86 pixels.
    FontExtents Extents() const {
        const INT style = bold_ ? gp::FontStyleBold : gp::FontStyleRegular;
        UINT16 em = 0, ascent = 0, descent = 0;
        Check(flat::GdipGetEmHeight(family_.get(), style, &em), "font");
        Check(flat::GdipGetCellAscent(family_.get(), style, &ascent), "font");
        Check(flat::GdipGetCellDescent(family_.get(), style, &descent), "font");
        // Avoids dividing by zero with rough proportions: size 10 gives an ascent of 9 and a
        // descent of 2.
        if (em == 0) return {size_ * 0.9, size_ * 0.2};
        return {size_ * ascent / em, size_ * descent / em};
    }

    // The width in pixels, trailing spaces included. Text that isn't empty needs an earlier
    // SetFont, as there is no font before it.
    double Advance(const std::wstring& text) const {
        if (text.empty()) return 0;
        // The box is a million pixels each way, so that it doesn't limit the measured text.
        gp::RectF layout(0, 0, 1e6f, 1e6f), box;
        Check(flat::GdipMeasureString(measuring_.get(), text.c_str(), static_cast<INT>(text.size()), font_.get(),
                                      &layout, format_.get(), &box, nullptr, nullptr),
              "text measure");
        return box.Width;
    }

    gp::GpFont* CurrentFont() const { return font_.get(); }
    gp::GpStringFormat* StringFormat() const { return format_.get(); }
    double Size() const { return size_; }
    bool Bold() const { return bold_; }

private:
    Family family_;
    Format format_;
    Bitmap scratch_;
    Graphics measuring_;
    Font font_;
    double size_ = 10;
    bool bold_ = false;
};

std::wstring Wide(const std::string& utf8) {
    return util::os::WidePath(utf8);
}

// One level of the Save/Restore stack. The font is not part of it, so Restore leaves the font as
// last set.
struct State {
    Colour colour{0, 0, 0};
    double alpha = 1;
    double lineWidth = 2;  // cairo's default
    std::vector<double> dashes;
    // The token GDI+ returned for the Save that pushed this entry; it means nothing in the bottom
    // entry, which no Save made.
    gp::GraphicsState gdiState = 0;
};

// The path, the state stack and the font, kept until GDI+ draws them.
class RecordingCanvas : public PathRecordingCanvas {
public:
    void SetColour(Colour c, double alpha) override {
        // Setters change the top entry alone, so the values below it come back on Restore.
        state_.back().colour = c;
        state_.back().alpha = alpha;
    }
    void SetLineWidth(double width) override { state_.back().lineWidth = width; }
    void SetDash(const std::vector<double>& dashes) override { state_.back().dashes = dashes; }
    void SetFont(double size, bool bold) override { text_.SetFont(size, bold); }
    FontExtents Extents() override { return text_.Extents(); }
    double TextAdvance(const std::string& utf8) override { return text_.Advance(Wide(utf8)); }

protected:
    static gp::PointF Point(double x, double y) {
        return gp::PointF(static_cast<gp::REAL>(x), static_cast<gp::REAL>(y));
    }
    // Starts with one entry and must never become empty, because setters and drawing use back()
    // unchecked.
    std::vector<State> state_{State{}};
    TextMeasure text_;
};

// Clamps, then rounds to the nearest step: 0.5 gives 127.5 and so 128, and 1.2 gives 255.
BYTE Channel(double v) {
    return static_cast<BYTE>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// Packs alpha, red, green and blue from the highest byte down, colours not multiplied by alpha:
// red at alpha 0.5 is 0x80FF0000.
gp::ARGB Argb(Colour c, double alpha) {
    return static_cast<gp::ARGB>(Channel(alpha)) << 24 | static_cast<gp::ARGB>(Channel(c.r)) << 16 |
           static_cast<gp::ARGB>(Channel(c.g)) << 8 | Channel(c.b);
}

// --- PNG through GDI+ ---

class GdiplusCanvas final : public RecordingCanvas {
public:
    // The base class builds its TextMeasure before this body runs, so GDI+ has to be started
    // before construction begins.
    GdiplusCanvas(int width, int height) : width_(width), height_(height) {
        gp::GpBitmap* bitmap = nullptr;
        Check(flat::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat24bppRGB, nullptr, &bitmap), "surface");
        bitmap_.reset(bitmap);
        gp::GpGraphics* graphics = nullptr;
        Check(flat::GdipGetImageGraphicsContext(bitmap, &graphics), "surface");
        graphics_.reset(graphics);
        Check(flat::GdipSetSmoothingMode(graphics, gp::SmoothingModeAntiAlias), "surface");
        // Coordinates name pixel corners, as in cairo.
        Check(flat::GdipSetPixelOffsetMode(graphics, gp::PixelOffsetModeHalf), "surface");
        Check(flat::GdipSetTextRenderingHint(graphics, gp::TextRenderingHintAntiAlias), "surface");
    }

    // The rectangle has the picture's size but passes through the current transform and clip like
    // other drawing.
    void Paint() override {
        Brush brush = NewBrush();
        Check(flat::GdipFillRectangleI(graphics_.get(), brush.get(), 0, 0, width_, height_), "paint");
    }
    // Intersecting can only narrow the clip; widening it again takes a Restore. The path is used
    // up, as with cairo's clip.
    void Clip() override {
        Path path = BuildPath();
        Check(flat::GdipSetClipPath(graphics_.get(), path.get(), gp::CombineModeIntersect), "clip");
        figures_.clear();
    }
    void Save() override {
        // The copy is pushed only after GDI+ has saved its side, so a failure leaves both stacks
        // at the same depth.
        State copy = state_.back();
        Check(flat::GdipSaveGraphics(graphics_.get(), &copy.gdiState), "save");
        state_.push_back(std::move(copy));
    }
    void Restore() override {
        // A Restore without its Save is ignored, which keeps the bottom entry in place.
        if (state_.size() < 2) return;
        // GDI+ brings back transform and clip; popping the entry brings back colour, line width
        // and dashes.
        Check(flat::GdipRestoreGraphics(graphics_.get(), state_.back().gdiState), "restore");
        state_.pop_back();
    }
    void Translate(double dx, double dy) override {
        // Prepending applies the newest transform to the points first, as cairo does: after
        // Translate(100, 50), a Rotate turns about (100, 50) and not about the picture's corner.
        Check(flat::GdipTranslateWorldTransform(graphics_.get(), static_cast<gp::REAL>(dx), static_cast<gp::REAL>(dy),
                                                gp::MatrixOrderPrepend),
              "transform");
    }
    void Rotate(double radians) override {
        // GDI+ wants degrees: -pi/2 becomes -90.
        Check(flat::GdipRotateWorldTransform(graphics_.get(), static_cast<gp::REAL>(radians * 180 / M_PI),
                                             gp::MatrixOrderPrepend),
              "transform");
    }
    // x and y name the left end of the baseline, while GDI+ places text by its box: with y = 100
    // and an ascent of 9, the box starts at 91.
    void ShowText(double x, double y, const std::string& utf8) override {
        const std::wstring text = Wide(utf8);
        if (text.empty()) return;
        Brush brush = NewBrush();
        // The layout box's top is the line's top: the baseline lies one ascent below it.
        gp::RectF layout(static_cast<gp::REAL>(x), static_cast<gp::REAL>(y - text_.Extents().ascent), 1e6f, 1e6f);
        Check(flat::GdipDrawString(graphics_.get(), text.c_str(), static_cast<INT>(text.size()), text_.CurrentFont(),
                                   &layout, text_.StringFormat(), brush.get()),
              "text");
    }

    std::string Finish() override {
        // The graphics must let go of the bitmap before it is encoded. Nothing can be drawn
        // afterwards, so Finish comes last.
        graphics_.reset();
        // The PNG codec's class id, as GDI+ lists its encoders.
        static const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
        IStream* raw = nullptr;
        // TRUE makes the stream free its memory on the last Release, which the unique_ptr below
        // performs on each way out.
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &raw)))
            throw util::ExportError("cannot encode the PNG: no memory");
        std::unique_ptr<IStream, void (*)(IStream*)> stream(raw, [](IStream* s) { s->Release(); });
        Check(flat::GdipSaveImageToStream(bitmap_.get(), raw, &png, nullptr), "PNG encoding");
        ULARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        // The position where the encoder stopped is taken as the PNG's length; then the stream is
        // rewound for reading.
        if (FAILED(raw->Seek(zero, STREAM_SEEK_CUR, &end)) || FAILED(raw->Seek(zero, STREAM_SEEK_SET, nullptr)))
            throw util::ExportError("cannot encode the PNG: the stream cannot be read back");
        std::string bytes(static_cast<size_t>(end.QuadPart), '\0');
        ULONG read = 0;
        // A short read counts as failure, so a truncated PNG is not returned.
        if (FAILED(raw->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) || read != bytes.size())
            throw util::ExportError("cannot encode the PNG: the stream cannot be read back");
        return bytes;
    }

private:
    // Turns the recorded figures into a new GDI+ path without clearing them. Coordinates go in as
    // recorded; the transform in force at the drawing or clipping call applies.
    Path BuildPath() const {
        gp::GpPath* raw = nullptr;
        // Winding is cairo's default fill rule too.
        Check(flat::GdipCreatePath(gp::FillModeWinding, &raw), "path");
        Path path(raw);
        std::vector<gp::PointF> points;
        for (const PathFigure& f : figures_) {
            // Without a new figure, GDI+ would join this one to the end of the last by a line.
            Check(flat::GdipStartPathFigure(raw), "path");
            if (f.circle) {
                // An ellipse is given by its bounding box: centre (50, 40) and radius 3 make a 6
                // by 6 box at (47, 37).
                Check(flat::GdipAddPathEllipse(
                          raw, static_cast<gp::REAL>(f.cx - f.radius), static_cast<gp::REAL>(f.cy - f.radius),
                          static_cast<gp::REAL>(2 * f.radius), static_cast<gp::REAL>(2 * f.radius)),
                      "path");
                continue;
            }
            points.clear();
            for (const auto& [x, y] : f.points) points.push_back(Point(x, y));
            // A line needs two points, so a lone point adds nothing.
            if (points.size() >= 2)
                Check(flat::GdipAddPathLine2(raw, points.data(), static_cast<INT>(points.size())), "path");
            if (f.closed) Check(flat::GdipClosePathFigure(raw), "path");
        }
        return path;
    }
    Brush NewBrush() const {
        gp::GpSolidFill* brush = nullptr;
        Check(flat::GdipCreateSolidFill(Argb(state_.back().colour, state_.back().alpha), &brush), "brush");
        return Brush(brush);
    }
    void StrokePath() override {
        const State& s = state_.back();
        gp::GpPen* raw = nullptr;
        Check(flat::GdipCreatePen1(Argb(s.colour, s.alpha), static_cast<gp::REAL>(s.lineWidth), gp::UnitPixel, &raw),
              "pen");
        Pen pen(raw);
        // Round joins keep the sharp peaks of a trace from growing long mitred spikes.
        Check(flat::GdipSetPenLineJoin(raw, gp::LineJoinRound), "pen");
        Check(flat::GdipSetPenStartCap(raw, gp::LineCapRound), "pen");
        Check(flat::GdipSetPenEndCap(raw, gp::LineCapRound), "pen");
        // The width is a divisor below, so a zero-width line stays solid.
        if (!s.dashes.empty() && s.lineWidth > 0) {
            // GDI+ counts dashes in line widths; cairo in pixels.
            std::vector<gp::REAL> dashes;
            for (double d : s.dashes) dashes.push_back(static_cast<gp::REAL>(std::max(d / s.lineWidth, 0.01)));
            Check(flat::GdipSetPenDashCap197819(raw, gp::DashCapRound), "pen");
            Check(flat::GdipSetPenDashArray(raw, dashes.data(), static_cast<INT>(dashes.size())), "pen");
        }
        Path path = BuildPath();
        Check(flat::GdipDrawPath(graphics_.get(), raw, path.get()), "stroke");
    }
    // GDI+ fills an open figure as if its last point were joined to its first.
    void FillPath() override {
        Path path = BuildPath();
        Brush brush = NewBrush();
        Check(flat::GdipFillPath(graphics_.get(), brush.get(), path.get()), "fill");
    }

    int width_, height_;
    // Declared before graphics_, so it is destroyed after the graphics that draws on it.
    Bitmap bitmap_;
    Graphics graphics_;
};

// --- SVG: written by SvgCanvas, with text measured by GDI+ in the PNG's font ---

class GdiplusTextMetrics final : public TextMetrics {
public:
    void SetFont(double size, bool bold) override { text_.SetFont(size, bold); }
    FontExtents Extents() override { return text_.Extents(); }
    double Advance(const std::string& utf8) override { return text_.Advance(Wide(utf8)); }
    // The names follow the order in which SansSerif looks for them, so where one of the three is
    // installed a viewer with the same fonts picks the measured face.
    std::string FontFamilies() override { return "Arial, 'Liberation Sans', 'DejaVu Sans', sans-serif"; }

private:
    TextMeasure text_;
};

}  // namespace

std::unique_ptr<Canvas> OpenCanvas(ImageFormat format, int widthPx, int heightPx) {
    // Must come first: both canvases hold a TextMeasure, whose constructor already calls GDI+.
    Gdiplus().Start();
    if (format == ImageFormat::Png) return std::make_unique<GdiplusCanvas>(widthPx, heightPx);
    return OpenSvgCanvas(widthPx, heightPx, std::make_unique<GdiplusTextMetrics>());
}

// Call it once the canvases from OpenCanvas are destroyed; a later OpenCanvas starts GDI+ again.
void ReleaseCanvasCaches() noexcept {
    Gdiplus().Stop();
}

}  // namespace halvorin::render
