#pragma once
// The SVG of every platform, written here as text: paths, clip groups and transforms as cairo builds them,
// and text as <text> elements, so a vector editor can edit and search the labels. Text is measured by the
// platform's own font engine, the same one that draws the PNG, so both pictures lay out alike.
#include <memory>
#include <string>

#include "halvorin/render/Canvas.h"

namespace halvorin::render {

class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    virtual void SetFont(double size, bool bold) = 0;
    virtual FontExtents Extents() = 0;
    virtual double Advance(const std::string& utf8) = 0;
    // The CSS font-family list naming the measured face first.
    virtual std::string FontFamilies() = 0;
};

std::unique_ptr<Canvas> OpenSvgCanvas(int widthPx, int heightPx, std::unique_ptr<TextMetrics> metrics);

}  // namespace halvorin::render
