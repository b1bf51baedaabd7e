#pragma once
// The part of an mzML <spectrum> the scan table needs: its id, index, kind (ms level, polarity, profile or
// centroid, scan window, filter) and scan start time, read from its start up to its binary data arrays.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/data/MzmlParams.h"
#include "halvorin/data/SampleBuilder.h"

namespace halvorin::data {

struct SpectrumHead {
    std::string id;
    size_t offset = 0;              // of <spectrum
    std::optional<uint64_t> index;  // its index attribute
    bool isMs = false;
    ScanKind kind;
    double rtSeconds = 0;
    bool hasRt = false;
    size_t stop = 0;     // where reading stopped: the <binaryDataArrayList> tag, or past </spectrum>
    bool ended = false;  // stopped past </spectrum>
};

// Reads the spectrum whose tag starts at `offset` of `text` (blanks before it allowed). Throws FormatError
// when there is none or it is damaged; a mass spectrum must have an ms level and a scan start time.
SpectrumHead ParseSpectrumHead(std::string_view text, size_t offset, const ParamGroups& groups);

// Just past the spectrum's end tag, found by walking its tags, so that an end tag with blanks
// (`</spectrum >`) or one inside a comment is read as the XML it is.
size_t EndOfSpectrum(std::string_view text, const SpectrumHead& head);

// True when text[from, to) is XML blanks only (and to >= from).
bool OnlySpaceBetween(std::string_view text, size_t from, size_t to);

}  // namespace halvorin::data
