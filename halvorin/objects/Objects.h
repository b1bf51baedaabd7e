#pragma once
// Making the stand-in host's objects from outside the objects room (the XIC engine, tests, the front end).
#include <memory>
#include <optional>
#include <vector>

#include "halvorin/objects/HostSeries.h"
#include "host/DataSeries.h"

namespace halvorin::objects {

// A chromatogram data object holding the given points, tied to no file: an XIC, which knows the mass range
// it was extracted over when one is given.
platform::Ref<host::ChromatogramData> MakeChromatogramData(std::vector<double> xMinutes, std::vector<double> y,
                                                           std::optional<MassRangeAmu> xicRange = {});
// The same over times that several series share (the XICs of one extraction).
platform::Ref<host::ChromatogramData> MakeChromatogramDataSharingX(std::shared_ptr<const std::vector<double>> xMinutes,
                                                                   std::vector<double> y,
                                                                   std::optional<MassRangeAmu> xicRange = {});

}  // namespace halvorin::objects
