#pragma once
// How traces and their peak labels look, in one place: the PNG and SVG renderer draws by it, and the viewer's
// page receives it (`PlotStyleJson`) so that the page and the exported pictures agree.
#include <nlohmann/json.hpp>
#include <span>

#include "halvorin/render/Canvas.h"

namespace halvorin::render {

struct LabelRules {
    // In the renderer's units (the page's CSS pixels): the margin kept inside the plot, the gap between an
    // apex and the label above it, the step past a label in the way, the gap beside an apex, the padding
    // around the text, and the radius around an apex kept clear of labels.
    double pad = 3, above = 6, step = 1, beside = 3, textPad = 4, markRadius = 4.5;
    double markDot = 3.6;      // the ring drawn at the apex
    double textSize = 13.5;    // the pictures' label text
    double pageTextSize = 11;  // the page's, whose plots are smaller
    int attempts = 12;         // steps up past labels in the way before trying beside the apex
    double darker = 0.8;       // a label's colour: its trace's, this much darker
    double halo = 0.75;        // the white behind a label's text
};

struct PlotStyle {
    std::span<const Colour> palette;      // up to this many traces
    std::span<const Colour> manyPalette;  // more traces; past its length they come round again dotted
    Colour analog;                        // the analog trace, dashed
    Colour ink;                           // text, and a label that marks no trace's point
    std::span<const double> analogDashes, dottedDashes;
    LabelRules labels;
};

const PlotStyle& TracePlotStyle();

// The style as the page reads it: colours as "#rrggbb", dashes in CSS pixels.
nlohmann::json PlotStyleJson();

}  // namespace halvorin::render
