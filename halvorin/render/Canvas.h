#pragma once
// The drawing calls the renderer makes, behind one interface: a path with the current colour, line width
// and dashes, stroked or filled; save/restore of that state with the clip and the transform; one sans-serif
// font in two weights. Canvas.cpp draws with cairo (PNG and SVG); on Windows win32/Canvas.cpp draws the PNG
// with GDI+ and writes the SVG itself.
#include <memory>
#include <string>
#include <vector>

#include "halvorin/render/Renderer.h"

namespace halvorin::render {

struct Colour {
    double r, g, b;
};

struct FontExtents {
    double ascent = 0, descent = 0;  // both positive, in pixels
};

class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void SetColour(Colour c, double alpha) = 0;
    virtual void SetLineWidth(double width) = 0;
    // On-off lengths; empty for a solid line.
    virtual void SetDash(const std::vector<double>& dashes) = 0;

    virtual void MoveTo(double x, double y) = 0;
    virtual void LineTo(double x, double y) = 0;
    virtual void Rectangle(double x, double y, double w, double h) = 0;
    virtual void Circle(double x, double y, double radius) = 0;
    virtual void NewPath() = 0;
    // Stroke and Fill consume the path, FillPreserve keeps it.
    virtual void Stroke() = 0;
    virtual void Fill() = 0;
    virtual void FillPreserve() = 0;
    // Fills the whole image with the colour.
    virtual void Paint() = 0;
    // Intersects the clip with the path, and consumes it.
    virtual void Clip() = 0;

    virtual void Save() = 0;
    virtual void Restore() = 0;
    virtual void Translate(double dx, double dy) = 0;
    virtual void Rotate(double radians) = 0;

    virtual void SetFont(double size, bool bold) = 0;
    virtual FontExtents Extents() = 0;
    // How far the text advances, in the current font.
    virtual double TextAdvance(const std::string& utf8) = 0;
    // Draws the text with its baseline's start at (x, y). It may leave a current point, which a following
    // Circle would join: start a new path first.
    virtual void ShowText(double x, double y, const std::string& utf8) = 0;

    // The encoded image. Throws ExportError when drawing or encoding failed.
    virtual std::string Finish() = 0;
};

// An empty (transparent) image of that size; lines join and end round. Throws ExportError.
std::unique_ptr<Canvas> OpenCanvas(ImageFormat format, int widthPx, int heightPx);
// Frees the drawing libraries' process-wide caches.
void ReleaseCanvasCaches() noexcept;

}  // namespace halvorin::render
