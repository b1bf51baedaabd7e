#pragma once
// Draws the workspace as a figure for a slide: a title line with the file name, then each pane top to
// bottom (traces in distinct colours, selections shaded, labels at their apexes, a legend of the titles,
// axes in minutes and counts). PNG and SVG come from the same drawing code.
#include <optional>
#include <string>
#include <vector>

#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::render {

enum class ImageFormat { Png, Svg };

struct RenderOptions {
    int widthPx = 1600;   // 200 to 16000
    int heightPx = 1000;  // 200 to 16000
    std::string title;    // the title line; the workspace's file name when empty
};

// The image file's bytes. Throws ExportError for a size out of range or a drawing failure.
std::string RenderWorkspace(const WorkspaceSnapshot& workspace, ImageFormat format, const RenderOptions& options = {});

// Where the picture puts each pane's plot area and the boxes of its labels, in pixels, top to bottom.
struct PlacedLabel {
    std::string text;  // as drawn
    double x = 0, y = 0, width = 0, height = 0;
};
struct PaneLayout {
    double plotX = 0, plotY = 0, plotWidth = 0, plotHeight = 0;
    std::vector<PlacedLabel> labels;
};
std::vector<PaneLayout> LayoutWorkspace(const WorkspaceSnapshot& workspace, const RenderOptions& options = {});

// Renders and writes the image atomically. Throws ExportError.
void WriteWorkspaceImage(const std::string& path, const WorkspaceSnapshot& workspace, ImageFormat format,
                         const RenderOptions& options = {});

// Frees the process-wide font and surface caches of the drawing libraries, so a leak checker sees a clean
// exit. Call once, after the last render; a later render rebuilds them.
void ReleaseRenderCaches() noexcept;

// The format a file name asks for by its extension (.png, .svg, any case), or none.
std::optional<ImageFormat> ImageFormatForPath(const std::string& path);

}  // namespace halvorin::render
