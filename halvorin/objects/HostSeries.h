#pragma once
// The stand-in host's side of its data objects: what AssignSeries copies from and what the recorder reads.
// Only this host's own series offer HostSeries, which is how AssignSeries tells them from foreign ones.
#include <optional>
#include <string>

#include "halvorin/objects/SeriesPoints.h"
#include "host/DataSeries.h"
#include "platform/Object.h"

namespace halvorin::objects {

enum class SeriesKind { Empty, TotalIon, Analog, Extracted, Spectrum };

// The mass range an XIC was extracted over, as the XIC engine was given it (amu, full precision).
struct MassRangeAmu {
    double startAmu = 0;
    double endAmu = 0;
};

// What the points show (`kind` and, for an XIC, `xicRange`, which follow the points), and the title the last
// load gave them (`description`, what a trace showing the object is titled until it gets a title of its own).
struct SeriesOrigin {
    SeriesKind kind = SeriesKind::Empty;
    std::string description;
    std::optional<MassRangeAmu> xicRange = std::nullopt;
};

struct HostSeries : platform::Unknown {
    static constexpr platform::Guid Iid = platform::GuidOf("{5B0F3C52-7A43-4C47-9E36-2D3F1A9B8C01}");
    using Base = platform::Unknown;
    virtual const SeriesPoints& Points() const noexcept = 0;
    virtual const SeriesOrigin& Origin() const noexcept = 0;
    virtual const std::string& DataFilePath() const noexcept = 0;  // empty when no file is set
};

// The DataSeries members over SeriesPoints, shared by the chromatogram and the spectrum objects.
template <class Interface>
class SeriesObject : public platform::Object<Interface, HostSeries> {
public:
    int32_t PointCount() override { return points_.Count(); }
    double XValue(int32_t index) override { return points_.X()[CheckedOffset(points_, index, "XValue")]; }
    double YValue(int32_t index) override { return points_.Y()[CheckedOffset(points_, index, "YValue")]; }
    void SetYValue(int32_t index, double y) override { points_.SetY(CheckedOffset(points_, index, "SetYValue"), y); }
    void FindMinMax(double x1, double x2, int32_t& minIndex, int32_t& maxIndex) override {
        objects::FindMinMax(points_, x1, x2, minIndex, maxIndex);
    }
    void FindIndexOfX(double x, int32_t mode, int32_t& index) override {
        index = objects::FindIndexOfX(points_, x, mode);
    }

    const SeriesPoints& Points() const noexcept override { return points_; }
    const SeriesOrigin& Origin() const noexcept override { return origin_; }

protected:
    SeriesPoints points_;
    SeriesOrigin origin_;
};

}  // namespace halvorin::objects
