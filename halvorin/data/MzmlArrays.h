#pragma once
// Decoding the binaryDataArrays of one mzML <spectrum> or <chromatogram>: each array's number type,
// compression and kind from its cvParams, its values into the caller's buffers.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/data/MzmlParams.h"

namespace halvorin::data {

// Where the decoded arrays go, by kind; an array whose kind has no buffer is checked but not decoded.
struct ArrayOutputs {
    std::vector<double>* mz = nullptr;
    std::vector<double>* intensity = nullptr;
    std::vector<double>* time = nullptr;
    std::vector<double>* firstOther = nullptr;  // the first array whose kind has no buffer above
};

enum class ArraysRequired {
    Nothing,
    Spectrum,   // an m/z and an intensity array of one length (or none when defaultArrayLength is 0)
    Intensity,  // both arrays present, as for a spectrum, but only the intensities decoded
};

// What a chromatogram's reading gathers besides its values.
struct ElementDetails {
    std::vector<Param> params;  // the element's own cvParams, not its arrays'
    double timeSecondsPerUnit = 0;
    std::string valueUnit;  // of the first decoded array that is not a time array, as the file names it
    bool sawIntensity = false, sawOther = false;
};

// Walks the element `element` whose tag starts at `offset` of `text`, decoding each array into its output.
// Returns the offset just past its closing tag. Throws FormatError saying what is wrong.
size_t ReadArrays(std::string_view text, size_t offset, std::string_view element, const ParamGroups& groups,
                  const ArrayOutputs& outputs, ArraysRequired require, ElementDetails* details = nullptr);

}  // namespace halvorin::data
