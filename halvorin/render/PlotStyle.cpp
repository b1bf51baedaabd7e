#include "halvorin/render/PlotStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace halvorin::render {

namespace {

// A qualitative palette of ten well-separated hues for up to ten traces; grey is left out because it marks
// the analog trace.
constexpr Colour kPalette[] = {
    {0.122, 0.467, 0.706}, {1.000, 0.498, 0.055}, {0.173, 0.627, 0.173}, {0.839, 0.153, 0.157}, {0.580, 0.404, 0.741},
    {0.549, 0.337, 0.294}, {0.890, 0.467, 0.761}, {0.737, 0.741, 0.133}, {0.090, 0.745, 0.812}, {0.224, 0.231, 0.475}};
// More traces take Kelly's colours of maximum contrast, made for many categories, in his order (each differs
// most from those before it); white and the grey of the analog trace are left out. Past them, the colours
// come round again dotted.
constexpr Colour Hex(unsigned rgb) {
    return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0};
}
constexpr Colour kManyPalette[] = {Hex(0x222222), Hex(0xF3C300), Hex(0x875692), Hex(0xF38400), Hex(0xA1CAF1),
                                   Hex(0xBE0032), Hex(0xC2B280), Hex(0x008856), Hex(0xE68FAC), Hex(0x0067A5),
                                   Hex(0xF99379), Hex(0x604E97), Hex(0xF6A600), Hex(0xB3446C), Hex(0xDCD300),
                                   Hex(0x882D17), Hex(0x8DB600), Hex(0x654522), Hex(0xE25822), Hex(0x2B3D26)};
constexpr double kAnalogDashes[] = {7, 5};
constexpr double kDottedDashes[] = {1.5, 3};

std::string HexOf(const Colour& c) {
    auto part = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", part(c.r), part(c.g), part(c.b));
    return text;
}

nlohmann::json Colours(std::span<const Colour> colours) {
    nlohmann::json list = nlohmann::json::array();
    for (const Colour& c : colours) list.push_back(HexOf(c));
    return list;
}

}  // namespace

const PlotStyle& TracePlotStyle() {
    static const PlotStyle style{
        kPalette, kManyPalette, {0.30, 0.30, 0.30}, {0.13, 0.13, 0.15}, kAnalogDashes, kDottedDashes, {}};
    return style;
}

nlohmann::json PlotStyleJson() {
    const PlotStyle& s = TracePlotStyle();
    const LabelRules& l = s.labels;
    return {{"palette", Colours(s.palette)},
            {"manyPalette", Colours(s.manyPalette)},
            {"analog", HexOf(s.analog)},
            {"ink", HexOf(s.ink)},
            {"analogDash", std::vector<double>(s.analogDashes.begin(), s.analogDashes.end())},
            {"dotted", std::vector<double>(s.dottedDashes.begin(), s.dottedDashes.end())},
            {"labels",
             {{"pad", l.pad},
              {"above", l.above},
              {"step", l.step},
              {"beside", l.beside},
              {"textPad", l.textPad},
              {"markRadius", l.markRadius},
              {"markDot", l.markDot},
              {"attempts", l.attempts},
              {"darker", l.darker},
              {"halo", l.halo},
              {"fontSize", l.pageTextSize}}}};
}

}  // namespace halvorin::render
