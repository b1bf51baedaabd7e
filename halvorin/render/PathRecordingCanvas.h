#pragma once
// The path as cairo builds it (figures of points, and whole circles), kept for a canvas that draws it only at
// Stroke and Fill: the SVG writer, and GDI+ on Windows.
#include <utility>
#include <vector>

#include "halvorin/render/Canvas.h"

namespace halvorin::render {

struct PathFigure {
    std::vector<std::pair<double, double>> points;  // x, y
    bool closed = false;
    bool circle = false;
    double cx = 0, cy = 0, radius = 0;
};

class PathRecordingCanvas : public Canvas {
public:
    void MoveTo(double x, double y) override {
        figures_.push_back({});
        figures_.back().points.emplace_back(x, y);
    }
    void LineTo(double x, double y) override {
        if (figures_.empty() || figures_.back().circle || figures_.back().closed) figures_.push_back({});
        figures_.back().points.emplace_back(x, y);
    }
    void Rectangle(double x, double y, double w, double h) override {
        PathFigure f;
        f.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
        f.closed = true;
        figures_.push_back(std::move(f));
    }
    void Circle(double x, double y, double radius) override {
        PathFigure f;
        f.circle = true;
        f.cx = x;
        f.cy = y;
        f.radius = radius;
        figures_.push_back(std::move(f));
    }
    void NewPath() override { figures_.clear(); }
    void Stroke() override {
        StrokePath();
        figures_.clear();
    }
    void Fill() override {
        FillPath();
        figures_.clear();
    }
    void FillPreserve() override { FillPath(); }

protected:
    virtual void StrokePath() = 0;
    virtual void FillPath() = 0;

    std::vector<PathFigure> figures_;
};

}  // namespace halvorin::render
