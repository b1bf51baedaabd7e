/*
 * Renders small workspaces to PNG and SVG and checks the images from outside. A PNG is judged by
 * its header bytes and by counting pixels near an expected colour, an SVG by parsing it and
 * querying its elements, and label positions by the layout alone, without drawing. TwoPanes is the
 * common starting point: tests change a copy of it, so their colour counts and limits depend on
 * its curves, its labels and its axis from 4.2 to 4.6 minutes.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <set>

#include "halvorin/render/Renderer.h"
#include "halvorin/util/AtomicFile.h"

namespace halvorin::render {
namespace {

// Font caches live for the whole process; freeing them at the end keeps the leak check meaningful.
class RenderCaches : public ::testing::Environment {
    void TearDown() override { ReleaseRenderCaches(); }
};
// The initializer registers the environment before main runs, and GoogleTest then owns and deletes
// the object. The pointer exists only to make that call happen.
[[maybe_unused]] ::testing::Environment* const kRenderCaches = ::testing::AddGlobalTestEnvironment(new RenderCaches);

struct PngHeader {
    bool signature = false;
    uint32_t width = 0, height = 0;
};

// A PNG starts with 8 signature bytes, then the first chunk's 4-byte length, its type IHDR at byte
// 12, the width at 16 and the height at 20. Hence 24 bytes are enough, and shorter input gives the
// default header with signature false.
PngHeader ReadPngHeader(const std::string& png) {
    PngHeader header;
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24) return header;
    header.signature = std::memcmp(png.data(), kSignature, 8) == 0 && png.compare(12, 4, "IHDR") == 0;
    auto big = [&](size_t at) {
        // PNG numbers have the high byte first: 1600 is stored as 0, 0, 6, 64, and 6 * 256 + 64 =
        // 1600. The cast to uint8_t comes first because char may be signed, and a byte from 0x80
        // up would otherwise widen to a negative number.
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    header.width = big(16);
    header.height = big(20);
    return header;
}

// Decodes the PNG with cairo's own reader and counts pixels near a colour.
size_t CountPixels(const std::string& png, double r, double g, double b) {
    struct Reader {
        const std::string* bytes;
        size_t at = 0;
    } reader{&png};
    // Cairo takes a plain C function, so the lambda captures nothing and gets its position through
    // closure. Asking for more bytes than are left is an error, which makes a truncated PNG fail
    // to decode.
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* self = static_cast<Reader*>(closure);
        if (self->at + length > self->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, self->bytes->data() + self->at, length);
        self->at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> image(
        cairo_image_surface_create_from_png_stream(read, &reader), cairo_surface_destroy);
    // Cairo returns a surface object even on failure, so the status has to be asked. An image that
    // does not decode counts as 0 pixels.
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return 0;
    cairo_surface_flush(image.get());
    int width = cairo_image_surface_get_width(image.get()), height = cairo_image_surface_get_height(image.get());
    int stride = cairo_image_surface_get_stride(image.get());
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    size_t count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            // Rows start stride bytes apart, which may be more than width * 4. Copied as a native
            // 32-bit value, a pixel has red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7
            // on any byte order.
            std::memcpy(&pixel, data + y * stride + x * 4, 4);
            // For a wanted 0.122 the target is 31.11, so channel values 20 to 43 pass. Antialiased
            // edge pixels, blended with the background, can fall outside.
            auto near = [](uint32_t channel, double wanted) { return std::abs(double(channel) - wanted * 255) < 12; };
            if (near((pixel >> 16) & 255, r) && near((pixel >> 8) & 255, g) && near(pixel & 255, b)) ++count;
        }
    return count;
}

// A Gaussian curve sampled at 201 points, every 0.005 minutes from 4 to 5. It has heightCounts at
// the apex and about 61 % of that 0.02 minutes to either side.
TraceSnapshot Peak(const std::string& title, double apexMinutes, double heightCounts) {
    TraceSnapshot trace{title, 1, {}, false};
    for (int i = 0; i <= 200; ++i) {
        double x = 4 + i * 0.005;
        trace.points.push_back({x, heightCounts * std::exp(-0.5 * std::pow((x - apexMinutes) / 0.02, 2))});
    }
    return trace;
}

WorkspaceSnapshot TwoPanes() {
    WorkspaceSnapshot w;
    w.fileName = "demo.mzML";
    PaneSnapshot source;
    source.selections.push_back({4.2, 4.6});
    source.traces.push_back(Peak("TIC from Sample 1 (Demo) of demo.mzML", 4.4, 3e6));
    PaneSnapshot overlay;
    overlay.xAxisMinutes = AxisRange{4.2, 4.6};
    overlay.traces.push_back(Peak("195.0-196.0", 4.3, 2e6));
    overlay.traces.push_back(Peak("304.0-305.0", 4.45, 1e6));
    // Labels are placed 5 % above their apex: 2e6 * 1.05 = 2.1e6, and 1e6 * 1.05 = 1.05e6 below.
    overlay.labels.push_back({1, "195.5", 4.3, 2.1e6, 1});
    overlay.labels.push_back({1, "304.5", 4.45, 1.05e6, 1});
    w.panes = {source, overlay};
    return w;
}

TEST(Renderer, WritesAPngOfTheRequestedSize) {
    // 200 is the smallest side the renderer accepts, so the last size tests that limit together
    // with an upright shape.
    for (auto [width, height] : {std::pair{1600, 1000}, std::pair{800, 500}, std::pair{200, 1200}}) {
        RenderOptions options;
        options.widthPx = width;
        options.heightPx = height;
        std::string png = RenderWorkspace(TwoPanes(), ImageFormat::Png, options);
        PngHeader header = ReadPngHeader(png);
        EXPECT_TRUE(header.signature);
        EXPECT_EQ(header.width, uint32_t(width));
        EXPECT_EQ(header.height, uint32_t(height));
    }
    EXPECT_EQ(ReadPngHeader(RenderWorkspace(TwoPanes(), ImageFormat::Png)).width, 1600u) << "default size";
}

TEST(Renderer, DrawsEachTraceInItsOwnColourAndShadesTheSelection) {
    std::string png = RenderWorkspace(TwoPanes(), ImageFormat::Png);
    // The first two colours of the palette, and the selection's shade over white.
    size_t first = CountPixels(png, 0.122, 0.467, 0.706), second = CountPixels(png, 1.0, 0.498, 0.055);
    EXPECT_GT(first, 500u);
    EXPECT_GT(second, 200u);
    EXPECT_GT(CountPixels(png, 1.0, 0.95, 0.835), 10000u) << "selection shading";

    // The source pane has a single trace too, so with the overlay's second trace gone no pane may
    // use the second colour and the count must be exactly 0.
    WorkspaceSnapshot one = TwoPanes();
    one.panes[1].traces.pop_back();
    EXPECT_EQ(CountPixels(RenderWorkspace(one, ImageFormat::Png), 1.0, 0.498, 0.055), 0u)
        << "the second colour belongs to the second trace only";

    WorkspaceSnapshot analog = TwoPanes();
    analog.panes[1].traces.push_back(Peak("", 4.5, 1.5e6));
    analog.panes[1].traces.back().analog = true;
    EXPECT_GT(CountPixels(RenderWorkspace(analog, ImageFormat::Png), 0.3, 0.3, 0.3), 100u) << "the ADC trace";
}

TEST(Renderer, WritesAParseableSvg) {
    std::string svg = RenderWorkspace(TwoPanes(), ImageFormat::Svg);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(svg.c_str())) << svg.substr(0, 200);
    pugi::xml_node root = doc.child("svg");
    // The checks below need a root, so the test stops here without one. On a missing node pugixml
    // would only return empty attributes.
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.attribute("width").value(), "1600px");
    EXPECT_STREQ(root.attribute("height").value(), "1000px");
    EXPECT_TRUE(root.select_node("//path")) << "the drawing is in the document";
}

// Every text of the SVG, as a vector editor finds it: the content of its <text> elements.
std::vector<std::string> SvgTexts(const std::string& svg) {
    pugi::xml_document doc;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(doc.load_string(svg.c_str()));
    std::vector<std::string> texts;
    // Matching on local-name() finds the elements with or without a namespace prefix.
    for (const pugi::xpath_node& node : doc.select_nodes("//*[local-name()='text']"))
        texts.push_back(node.node().text().get());
    return texts;
}

TEST(Renderer, WritesTheSvgsTextsAsTextElements) {
    WorkspaceSnapshot w = TwoPanes();
    w.panes[1].traces[0].title = "XIC <195> & \"more\" from Sample 1 (A&B) of demo.mzML";
    w.panes[1].traces[1].title = "XIC 304 from Sample 1 (A&B) of demo.mzML";
    // Each wanted text must equal the whole content of one element. The first title's part before
    // " from Sample 1" must therefore stand in an element of its own, and its <, > and & must come
    // back unchanged after parsing.
    const std::vector<std::string> texts = SvgTexts(RenderWorkspace(w, ImageFormat::Svg));
    for (const char* wanted : {"demo.mzML", "195.5", "304.5", "Retention time (min)", "XIC <195> & \"more\""})
        EXPECT_NE(std::find(texts.begin(), texts.end(), wanted), texts.end()) << wanted;
}

TEST(Renderer, KeepsEveryLabelWholeInsideThePlotArea) {
    struct Case {
        const char* name;
        double apexMinutes;  // the axis runs from 4.2 to 4.6
        std::string text;
    };
    // The apex at 4.598 is 0.002 minutes from the end of a 0.4 minute axis, 0.5 % of its width, so
    // a label centred there has to be moved to fit.
    const Case cases[] = {
        {"at the left edge", 4.2, "134.0"},
        {"at the right edge", 4.6, "1103.1"},
        {"near the right edge", 4.598, "1103.1"},
        {"a long text at the left edge", 4.2, "1234567.8 (long)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceSnapshot w = TwoPanes();
        PaneSnapshot& overlay = w.panes[1];
        // The highest apex of the pane, so the label also meets the top of the plot.
        overlay.traces.push_back(Peak("edge", c.apexMinutes, 5e6));
        overlay.labels.push_back({1, c.text, c.apexMinutes, 5.25e6, 1});
        const std::vector<PaneLayout> layouts = LayoutWorkspace(w);
        ASSERT_EQ(layouts.size(), 2u);
        const PaneLayout& pane = layouts[1];
        // TwoPanes brings two labels and the case adds one. Dropping a label to make room is thus
        // a failure as well.
        ASSERT_EQ(pane.labels.size(), 3u);
        for (const PlacedLabel& label : pane.labels) {
            SCOPED_TRACE(label.text);
            EXPECT_EQ(label.text.find("\u2026"), std::string::npos) << "shortened";
            EXPECT_GE(label.x, pane.plotX);
            EXPECT_LE(label.x + label.width, pane.plotX + pane.plotWidth);
            EXPECT_GE(label.y, pane.plotY);
            EXPECT_LE(label.y + label.height, pane.plotY + pane.plotHeight);
        }
        for (size_t a = 0; a < pane.labels.size(); ++a)
            for (size_t b = a + 1; b < pane.labels.size(); ++b) {
                const PlacedLabel &p = pane.labels[a], &q = pane.labels[b];
                // Two boxes overlap only if they do so both across and down. The strict
                // comparisons let boxes touch: one from 10 to 30 and one starting at 30 pass.
                EXPECT_FALSE(p.x < q.x + q.width && q.x < p.x + p.width && p.y < q.y + q.height && q.y < p.y + p.height)
                    << p.text << " overlaps " << q.text;
            }
    }
}

TEST(Renderer, GivesManyTracesColoursOfTheirOwn) {
    WorkspaceSnapshot w = TwoPanes();
    w.panes[1].traces.clear();
    const size_t count = 20;
    // The apexes run from 4.21 to 4.21 + 19 * 0.019 = 4.571, all within the axis.
    for (size_t i = 0; i < count; ++i)
        w.panes[1].traces.push_back(Peak("t" + std::to_string(i), 4.21 + 0.019 * i, 1e6));
    pugi::xml_document doc;
    const std::string svg = RenderWorkspace(w, ImageFormat::Svg);
    ASSERT_TRUE(doc.load_string(svg.c_str()));
    // The traces are the paths drawn 1.8 px wide.
    std::set<std::string> colours;
    size_t traces = 0;
    for (const pugi::xpath_node& node : doc.select_nodes("//*[local-name()='path'][@stroke-width='1.8']")) {
        colours.insert(node.node().attribute("stroke").value());
        ++traces;
    }
    EXPECT_EQ(traces, count + 1) << "the overlay's traces and the source pane's";
    // There are 21 paths but only 20 colours are required, as the source pane's trace may share
    // one with the overlay.
    EXPECT_GE(colours.size(), count) << "colours repeat";
}

TEST(Renderer, RendersAMegabytesLongTitlePromptly) {
    // Fitting such a title used to measure it once per byte dropped: hours for 5 MB.
    WorkspaceSnapshot w = TwoPanes();
    const std::string runId(5'000'000, 'r');
    w.fileName = runId + ".mzML";
    // Each title holds the run id twice, about 10 MB, while the image limit below is less than
    // half of one run id.
    for (auto& pane : w.panes)
        for (auto& trace : pane.traces) trace.title = "XIC from Sample 1 (" + runId + ") of " + runId + ".mzML";
    const auto start = std::chrono::steady_clock::now();
    for (auto format : {ImageFormat::Png, ImageFormat::Svg}) {
        const std::string image = RenderWorkspace(w, format);
        EXPECT_LT(image.size(), 2'000'000u) << "the title went in whole";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(Renderer, DrawsEdgeCasesWithoutFailure) {
    WorkspaceSnapshot w = TwoPanes();
    w.panes[1] = PaneSnapshot{};  // an empty overlay pane
    w.panes[1].active = true;
    for (auto format : {ImageFormat::Png, ImageFormat::Svg}) EXPECT_FALSE(RenderWorkspace(w, format).empty());

    WorkspaceSnapshot single = TwoPanes();
    // Without a set axis the range has to come from the data, and here that is a single point,
    // from 4.3 to 4.3, with no width to scale by.
    single.panes[1].xAxisMinutes.reset();
    single.panes[1].traces = {{"one point", 1, {{4.3, 5}}, false}};
    single.panes[1].labels = {{1, "x", 4.3, 5.25, 1}};
    std::string png = RenderWorkspace(single, ImageFormat::Png);
    EXPECT_TRUE(ReadPngHeader(png).signature);
    EXPECT_GT(CountPixels(png, 0.122, 0.467, 0.706), 20u) << "a single point is drawn as a dot";

    // Several hard inputs at once: bytes that are not UTF-8, a title far too wide, points and a
    // label that are not finite, an axis of zero width, and 82 traces in one pane.
    WorkspaceSnapshot odd = TwoPanes();
    odd.fileName = "bad \xff\xfe name";
    odd.panes[1].traces[0].title = std::string(400, 'w');
    odd.panes[1].traces[0].points.push_back({NAN, 1});
    odd.panes[1].traces[0].points.push_back({4.9, INFINITY});
    odd.panes[1].labels.push_back({1, "\xc3", NAN, 1, 1});
    odd.panes[1].xAxisMinutes = AxisRange{5, 5};
    for (int i = 0; i < 80; ++i) odd.panes[1].traces.push_back(Peak("t" + std::to_string(i), 4.3 + i * 0.001, 1e3));
    EXPECT_TRUE(ReadPngHeader(RenderWorkspace(odd, ImageFormat::Png)).signature);
    // A workspace without panes still gives an image.
    EXPECT_TRUE(ReadPngHeader(RenderWorkspace(WorkspaceSnapshot{}, ImageFormat::Png)).signature);
}

TEST(Renderer, ThinsLongTracesToThePixelsTheyCover) {
    WorkspaceSnapshot w = TwoPanes();
    TraceSnapshot dense{"dense", 1, {}, false};
    // The points cover the axis from 4.2 to 4.6, over 250 of them for each pixel of a 1600 px
    // image. The limit below leaves 5 bytes a point, too few to write out every pair of
    // coordinates.
    for (int i = 0; i < 400000; ++i) dense.points.push_back({4.2 + i * 1e-6, double(i % 1000)});
    w.panes[1].traces = {dense};
    std::string svg = RenderWorkspace(w, ImageFormat::Svg);
    EXPECT_LT(svg.size(), 2'000'000u) << "every point went into the SVG";
}

TEST(Renderer, RefusesSizesOutOfRange) {
    RenderOptions options;
    options.widthPx = 100;
    try {
        RenderWorkspace(TwoPanes(), ImageFormat::Png, options);
        FAIL() << "no error";
    } catch (const util::ExportError& error) {
        EXPECT_STREQ(error.what(), "image size 100x1000 px is outside 200 to 16000 px a side");
    }
    // The width is made valid again so that the height alone causes the second refusal.
    options.widthPx = 1600;
    options.heightPx = 20000;
    EXPECT_THROW(RenderWorkspace(TwoPanes(), ImageFormat::Svg, options), util::ExportError);
}

TEST(Renderer, FormatFromTheFileName) {
    EXPECT_EQ(ImageFormatForPath("out/figure.png"), ImageFormat::Png);
    EXPECT_EQ(ImageFormatForPath("FIGURE.SVG"), ImageFormat::Svg);
    EXPECT_EQ(ImageFormatForPath("figure.pdf"), std::nullopt);
    // A bare "svg" is a name without an extension, so it gives no format, just as an unknown
    // extension does.
    EXPECT_EQ(ImageFormatForPath("svg"), std::nullopt);
}

}  // namespace
}  // namespace halvorin::render
