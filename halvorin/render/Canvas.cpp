// The canvas over cairo: an RGB image surface for PNG; the SVG is written by SvgCanvas, with text measured
// by cairo in the same font (cairo's own SVG surface would draw every glyph as a path).
#include "halvorin/render/Canvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>

#include "halvorin/render/SvgCanvas.h"
#include "halvorin/util/AtomicFile.h"

namespace halvorin::render {

namespace {

// Lets unique_ptr own cairo's reference-counted surfaces. Cairo returns an error object rather
// than null when creation fails, and that object may be destroyed like a good one.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Cairo hands over the PNG in pieces as it encodes. The closure is the std::string that Finish
// passes in, and each piece is appended to it in order.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Cairo calls report no errors themselves: a failed context or surface keeps its first error and
// ignores later drawing. Checking the status at creation and again in Finish is therefore enough
// to catch a failure in between.
void Check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw util::ExportError(std::string("cannot draw the workspace (") + what +
                                "): " + cairo_status_to_string(status));
}

void SelectFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// The advance, not the width of the ink, so that trailing spaces count and a text placed after
// this one starts at the right spot.
double Advance(cairo_t* cr, const std::string& utf8) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, utf8.c_str(), &extents);
    return extents.x_advance;
}

FontExtents ExtentsOf(cairo_t* cr) {
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    return {font.ascent, font.descent};
}

// The face fontconfig gives for "sans-serif", which cairo's toy font API draws with.
std::string SansSerifFamily() {
    // Stays empty when fontconfig finds nothing; FontFamilies then names only the generic family.
    std::string family;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return family;
    // Both substitutions must come before FcFontMatch, which expects a pattern already completed
    // with the configuration's rules and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        // The name points into the match pattern, so it is copied into the string before that
        // pattern is destroyed.
        FcChar8* name = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
            family = reinterpret_cast<const char*>(name);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return family;
}

// Measures text for the SVG canvas through the same SelectFont, ExtentsOf and Advance helpers as
// the PNG canvas. Nothing is drawn on it.
class CairoTextMetrics final : public TextMetrics {
public:
    CairoTextMetrics() {
        // A context cannot exist without a surface; one pixel is enough for measuring.
        surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
        Check(cairo_surface_status(surface_.get()), "text surface");
        cr_.reset(cairo_create(surface_.get()));
    }
    void SetFont(double size, bool bold) override { SelectFont(cr_.get(), size, bold); }
    FontExtents Extents() override { return ExtentsOf(cr_.get()); }
    // Qualified because this method hides the free function of the same name.
    double Advance(const std::string& utf8) override { return render::Advance(cr_.get(), utf8); }
    std::string FontFamilies() override {
        const std::string family = SansSerifFamily();
        // The found face comes first and the generic name is the fallback: a family called Foo
        // gives 'Foo', sans-serif.
        return (family.empty() ? "" : "'" + family + "', ") + "sans-serif";
    }

private:
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
    std::unique_ptr<cairo_t, ContextDeleter> cr_;
};

class CairoCanvas final : public Canvas {
public:
    CairoCanvas(int width, int height) {
        surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        Check(cairo_surface_status(surface_.get()), "surface");
        cr_.reset(cairo_create(surface_.get()));
        // The context copies the options, so they can be destroyed as soon as they are set.
        cairo_font_options_t* fontOptions = cairo_font_options_create();
        cairo_font_options_set_antialias(fontOptions, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(fontOptions, CAIRO_HINT_STYLE_SLIGHT);
        cairo_set_font_options(cr_.get(), fontOptions);
        cairo_font_options_destroy(fontOptions);
        cairo_set_line_join(cr_.get(), CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr_.get(), CAIRO_LINE_CAP_ROUND);
    }
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    void SetColour(Colour c, double alpha) override { cairo_set_source_rgba(cr_.get(), c.r, c.g, c.b, alpha); }
    void SetLineWidth(double width) override { cairo_set_line_width(cr_.get(), width); }
    void SetDash(const std::vector<double>& dashes) override {
        // A count of zero is how cairo turns dashing off, so an empty vector restores a solid
        // line. The offset of 0 starts the pattern at the beginning of its first dash.
        cairo_set_dash(cr_.get(), dashes.empty() ? nullptr : dashes.data(), static_cast<int>(dashes.size()), 0);
    }
    void MoveTo(double x, double y) override { cairo_move_to(cr_.get(), x, y); }
    void LineTo(double x, double y) override { cairo_line_to(cr_.get(), x, y); }
    void Rectangle(double x, double y, double w, double h) override { cairo_rectangle(cr_.get(), x, y, w, h); }
    void Circle(double x, double y, double radius) override { cairo_arc(cr_.get(), x, y, radius, 0, 2 * M_PI); }
    void NewPath() override { cairo_new_path(cr_.get()); }
    void Stroke() override { cairo_stroke(cr_.get()); }
    void Fill() override { cairo_fill(cr_.get()); }
    void FillPreserve() override { cairo_fill_preserve(cr_.get()); }
    void Paint() override { cairo_paint(cr_.get()); }
    // Cairo's clip can only shrink here, so a caller that wants the larger area back must call
    // Save before this and Restore afterwards.
    void Clip() override { cairo_clip(cr_.get()); }
    void Save() override { cairo_save(cr_.get()); }
    void Restore() override { cairo_restore(cr_.get()); }
    void Translate(double dx, double dy) override { cairo_translate(cr_.get(), dx, dy); }
    void Rotate(double radians) override { cairo_rotate(cr_.get(), radians); }

    void SetFont(double size, bool bold) override { SelectFont(cr_.get(), size, bold); }
    FontExtents Extents() override { return ExtentsOf(cr_.get()); }
    double TextAdvance(const std::string& utf8) override { return Advance(cr_.get(), utf8); }
    void ShowText(double x, double y, const std::string& utf8) override {
        // Cairo draws text from the current point and then moves that point to the end of the
        // text, so it has to be set for each call.
        cairo_move_to(cr_.get(), x, y);
        cairo_show_text(cr_.get(), utf8.c_str());
    }

    std::string Finish() override {
        // Read before the context is released, because the drawing error is stored in it. Finish
        // leaves no context behind, so nothing may be drawn or measured on this canvas afterwards.
        Check(cairo_status(cr_.get()), "drawing");
        cr_.reset();
        std::string bytes;
        Check(cairo_surface_write_to_png_stream(surface_.get(), AppendBytes, &bytes), "PNG encoding");
        Check(cairo_surface_status(surface_.get()), "surface");
        return bytes;
    }

private:
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
    std::unique_ptr<cairo_t, ContextDeleter> cr_;
};

}  // namespace

// The SVG canvas takes ownership of the cairo metrics object; the PNG canvas measures with its own
// context.
std::unique_ptr<Canvas> OpenCanvas(ImageFormat format, int widthPx, int heightPx) {
    if (format == ImageFormat::Svg) return OpenSvgCanvas(widthPx, heightPx, std::make_unique<CairoTextMetrics>());
    return std::make_unique<CairoCanvas>(widthPx, heightPx);
}

// Call this only when no canvas or text metrics object is alive, as cairo's reset requires that
// none of its objects remain. Cairo goes first because its cached fonts hold fontconfig patterns,
// which must be gone before FcFini.
void ReleaseCanvasCaches() noexcept {
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace halvorin::render
