/*
 * Builds an SVG document as one growing string, turning cairo-style drawing calls into elements as
 * they arrive. Figures gathered by the path-recording base become path data when they are stroked,
 * filled or used as a clip, while text is measured by a separate metrics object. SVG has no save
 * and restore, so a stack of states counts the groups each level has opened and closes them when
 * that level ends. Finish closes whatever is still open and hands over the text.
 */
#include "halvorin/render/SvgCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "halvorin/render/PathRecordingCanvas.h"
#include "halvorin/util/XmlEscape.h"

namespace halvorin::render {

namespace {

// Two decimals are a hundredth of a pixel; trailing zeros go.
std::string Number(double v) {
    // For example, 12.50 becomes 12.5, and 100.00 becomes 100 because the point stops the zero
    // stripping before it reaches the whole digits. A tiny negative such as -0.001 prints as
    // -0.00, shrinks to -0 and is returned as 0.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// Clamping first keeps the result within 0 to 255, so it always fits two hex digits; 0.5 gives
// 127.5, which rounds to 128.
int Channel(double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

struct State {
    Colour colour{0, 0, 0};
    double alpha = 1;
    double lineWidth = 2;  // cairo's default
    std::vector<double> dashes;
    double fontSize = 10;
    bool bold = false;
    size_t groups = 0;  // groups opened for clips and transforms since the matching Save
};

class SvgCanvas final : public PathRecordingCanvas {
public:
    SvgCanvas(int width, int height, std::unique_ptr<TextMetrics> metrics) : metrics_(std::move(metrics)) {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
               std::to_string(width) + "px\" height=\"" + std::to_string(height) + "px\" viewBox=\"0 0 " +
               std::to_string(width) + " " + std::to_string(height) + "\">\n";
        // Escaped once here, since the list goes inside a quoted attribute of each text element.
        fontFamilies_ = util::XmlEscaped(metrics_->FontFamilies());
        metrics_->SetFont(state_.back().fontSize, false);
    }

    void SetColour(Colour c, double alpha) override {
        state_.back().colour = c;
        state_.back().alpha = alpha;
    }
    void SetLineWidth(double width) override { state_.back().lineWidth = width; }
    void SetDash(const std::vector<double>& dashes) override { state_.back().dashes = dashes; }
    void Paint() override {
        out_ += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\"" + FillAttributes() + "/>\n";
    }
    // The clip lasts as long as the group opened here, so it ends at the matching Restore. The
    // path is then dropped, or the next stroke or fill would draw it too.
    void Clip() override {
        const std::string id = "clip" + std::to_string(++clips_);
        out_ += "<clipPath id=\"" + id + "\"><path d=\"" + PathData() + "\"/></clipPath>\n<g clip-path=\"url(#" + id +
                ")\">\n";
        ++state_.back().groups;
        figures_.clear();
    }
    void Save() override {
        State copy = state_.back();
        // The new level starts at zero so that its Restore closes only its own groups, not those
        // of the level below.
        copy.groups = 0;
        state_.push_back(std::move(copy));
    }
    void Restore() override {
        // The bottom state stays, so an unmatched Restore does nothing and back() is always valid.
        if (state_.size() < 2) return;
        for (size_t i = 0; i < state_.back().groups; ++i) out_ += "</g>\n";
        state_.pop_back();
        // The metrics object holds its own font, which must follow the restored state or later
        // measurements would not match the drawn text.
        metrics_->SetFont(state_.back().fontSize, state_.back().bold);
    }
    void Translate(double dx, double dy) override { OpenGroup("translate(" + Number(dx) + " " + Number(dy) + ")"); }
    // SVG takes degrees: a quarter turn of pi/2 becomes 90.
    void Rotate(double radians) override { OpenGroup("rotate(" + Number(radians * 180 / M_PI) + ")"); }

    void SetFont(double size, bool bold) override {
        state_.back().fontSize = size;
        state_.back().bold = bold;
        metrics_->SetFont(size, bold);
    }
    FontExtents Extents() override { return metrics_->Extents(); }
    double TextAdvance(const std::string& utf8) override { return metrics_->Advance(utf8); }
    void ShowText(double x, double y, const std::string& utf8) override {
        if (utf8.empty()) return;
        const State& s = state_.back();
        out_ += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" font-family=\"" + fontFamilies_ +
                "\" font-size=\"" + Number(s.fontSize) + "\"" + (s.bold ? " font-weight=\"bold\"" : "") +
                FillAttributes() + " xml:space=\"preserve\">" + util::XmlEscaped(utf8) + "</text>\n";
    }

    // Restore never pops the bottom state, so its groups are closed separately before the root
    // element. The text is moved out, so call this once, as the last step.
    std::string Finish() override {
        while (state_.size() > 1) Restore();
        for (size_t i = 0; i < state_.back().groups; ++i) out_ += "</g>\n";
        state_.back().groups = 0;
        out_ += "</svg>\n";
        return std::move(out_);
    }

private:
    void OpenGroup(const std::string& transform) {
        out_ += "<g transform=\"" + transform + "\">\n";
        ++state_.back().groups;
    }
    std::string PathData() const {
        std::string d;
        for (const PathFigure& f : figures_) {
            if (f.circle) {
                const std::string r = Number(f.radius);
                // Two half circles, because an arc that ends where it starts draws nothing. Centre
                // 10,10 with radius 5 gives M15 10A5 5 0 1 1 5 10A5 5 0 1 1 15 10Z.
                d += "M" + Number(f.cx + f.radius) + " " + Number(f.cy) + "A" + r + " " + r + " 0 1 1 " +
                     Number(f.cx - f.radius) + " " + Number(f.cy) + "A" + r + " " + r + " 0 1 1 " +
                     Number(f.cx + f.radius) + " " + Number(f.cy) + "Z";
                continue;
            }
            for (size_t i = 0; i < f.points.size(); ++i)
                d += (i == 0 ? "M" : "L") + Number(f.points[i].first) + " " + Number(f.points[i].second);
            if (f.closed) d += "Z";
        }
        return d;
    }
    std::string ColourText() const {
        const State& s = state_.back();
        char text[16];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", Channel(s.colour.r), Channel(s.colour.g),
                      Channel(s.colour.b));
        return text;
    }
    std::string FillAttributes() const {
        const State& s = state_.back();
        return " fill=\"" + ColourText() + "\"" + (s.alpha < 1 ? " fill-opacity=\"" + Number(s.alpha) + "\"" : "");
    }
    void StrokePath() override {
        if (figures_.empty()) return;
        const State& s = state_.back();
        out_ += "<path d=\"" + PathData() + "\" fill=\"none\" stroke=\"" + ColourText() + "\"" +
                (s.alpha < 1 ? " stroke-opacity=\"" + Number(s.alpha) + "\"" : "") + " stroke-width=\"" +
                Number(s.lineWidth) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
        if (!s.dashes.empty()) {
            out_ += " stroke-dasharray=\"";
            for (size_t i = 0; i < s.dashes.size(); ++i) out_ += (i ? " " : "") + Number(s.dashes[i]);
            out_ += "\"";
        }
        out_ += "/>\n";
    }
    void FillPath() override {
        if (figures_.empty()) return;
        out_ += "<path d=\"" + PathData() + "\"" + FillAttributes() + "/>\n";
    }

    std::unique_ptr<TextMetrics> metrics_;
    std::string fontFamilies_;
    std::string out_;
    std::vector<State> state_{State{}};
    unsigned clips_ = 0;
};

}  // namespace

// Takes ownership of the metrics, which must not be null: the constructor uses them at once.
std::unique_ptr<Canvas> OpenSvgCanvas(int widthPx, int heightPx, std::unique_ptr<TextMetrics> metrics) {
    return std::make_unique<SvgCanvas>(widthPx, heightPx, std::move(metrics));
}

}  // namespace halvorin::render
