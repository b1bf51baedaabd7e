#pragma once
// Making the stand-in host's objects from outside the objects room (the XIC engine, tests, the front end).
#include <memory>
#include <vector>

#include "host/DataSeries.h"

namespace halvorin::objects {

// A chromatogram data object holding the given points, tied to no file (an XIC, for instance).
platform::Ref<host::ChromatogramData> MakeChromatogramData(std::vector<double> xMinutes, std::vector<double> y);
// The same over times that several series share (the XICs of one extraction).
platform::Ref<host::ChromatogramData> MakeChromatogramDataSharingX(std::shared_ptr<const std::vector<double>> xMinutes,
                                                                   std::vector<double> y);

}  // namespace halvorin::objects
