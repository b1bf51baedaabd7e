#pragma once
// Putting a decoded spectrum's points in ascending m/z order.
#include "halvorin/data/DataFile.h"

namespace halvorin::data {

// Sorts the m/z and intensity pairs by m/z (stable for equal m/z) when they are not already ascending, and
// notes in storedUnsorted whether it had to.
void SortByMz(Spectrum& spectrum);

}  // namespace halvorin::data
