/*
 * Reads the binary arrays of one spectrum or chromatogram element from the XML text into the
 * caller's buffers. ReadArrays walks the tags from the given offset; inside a binaryDataArray it
 * gathers parameters, lengths and text in an ArrayState, and at the closing tag it picks a buffer
 * through OutputFor and decodes. The caller's requirements on m/z and intensity are checked at the
 * element's own closing tag, so buffers may already be filled when a fault is thrown.
 */
#include "halvorin/data/MzmlArrays.h"

#include <algorithm>
#include <optional>

#include "halvorin/data/BinaryArray.h"
#include "halvorin/data/Cv.h"

namespace halvorin::data {
namespace {

enum class ArrayKind { Other, Mz, Intensity, Time };

// One binary data array's description, collected from its cvParams.
struct ArrayState {
    ArrayEncoding encoding;
    ArrayKind kind = ArrayKind::Other;
    double secondsPerUnit = 0;  // time arrays
    std::string unitName;       // of its values, as the file names it
    std::optional<uint64_t> arrayLength, encodedLength;
    std::string_view text;
    bool sawBinary = false;
};

// Applies one parameter to the array. Each sets just its own part of the description, so
// parameters add up in any order: a Numpress term and a separate zlib term give the same result as
// the combined term. Of two that set the same part, the later wins.
void ApplyArrayParam(const Param& p, ArrayState& a) {
    if (!p.unitName.empty()) a.unitName = p.unitName;
    const std::string& acc = p.accession;
    if (acc == cv::k32BitFloat)
        a.encoding.bits = 32, a.encoding.integer = false;
    else if (acc == cv::k64BitFloat)
        a.encoding.bits = 64, a.encoding.integer = false;
    else if (acc == cv::k32BitInteger)
        a.encoding.bits = 32, a.encoding.integer = true;
    else if (acc == cv::k64BitInteger)
        a.encoding.bits = 64, a.encoding.integer = true;
    else if (acc == cv::kZlibCompression)
        a.encoding.zlib = true;
    else if (acc == cv::kNoCompression)
        a.encoding.zlib = false;
    else if (acc == cv::kNumpressLinear)
        a.encoding.numpress = NumpressCodec::Linear;
    else if (acc == cv::kNumpressPic)
        a.encoding.numpress = NumpressCodec::Pic;
    else if (acc == cv::kNumpressSlof)
        a.encoding.numpress = NumpressCodec::Slof;
    else if (acc == cv::kNumpressLinearZlib)
        a.encoding.numpress = NumpressCodec::Linear, a.encoding.zlib = true;
    else if (acc == cv::kNumpressPicZlib)
        a.encoding.numpress = NumpressCodec::Pic, a.encoding.zlib = true;
    else if (acc == cv::kNumpressSlofZlib)
        a.encoding.numpress = NumpressCodec::Slof, a.encoding.zlib = true;
    else if (acc == cv::kMzArray)
        a.kind = ArrayKind::Mz;
    else if (acc == cv::kIntensityArray)
        a.kind = ArrayKind::Intensity;
    else if (acc == cv::kTimeArray)
        a.kind = ArrayKind::Time, a.secondsPerUnit = SecondsPerUnit(p);
    else if (acc == cv::k16BitFloat)
        a.encoding.unsupported = "16-bit float (" + std::string(cv::k16BitFloat) + ")";
    else {
        // An unknown term whose name mentions compression is noted as unsupported, since ignoring
        // it would let the bytes be decoded as if it were not there. Other unknown terms leave the
        // encoding alone.
        std::string lower = p.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("compression") != std::string::npos) a.encoding.unsupported = p.name + " (" + acc + ")";
    }
}

// The buffer an array of `kind` goes to; the first array whose kind has no buffer of its own takes
// `firstOther` (a chromatogram's values may be of any kind).
std::vector<double>* OutputFor(ArrayKind kind, const ArrayOutputs& outputs, bool& otherTaken) {
    // With only time and firstOther given, an intensity array goes to firstOther and sets
    // otherTaken, and an m/z array after it gets null.
    std::vector<double>* own = kind == ArrayKind::Mz          ? outputs.mz
                               : kind == ArrayKind::Intensity ? outputs.intensity
                               : kind == ArrayKind::Time      ? outputs.time
                                                              : nullptr;
    if (own || otherTaken || !outputs.firstOther) return own;
    otherTaken = true;
    return outputs.firstOther;
}

// When neither array was seen, the m/z array is the one reported.
std::string NoArray(bool sawMz) {
    return std::string("no ") + (sawMz ? "intensity" : "m/z") + " array";
}

}  // namespace

size_t ReadArrays(std::string_view text, size_t offset, std::string_view element, const ParamGroups& groups,
                  const ArrayOutputs& outputs, ArraysRequired require, ElementDetails* details) {
    XmlScanner scanner(text, offset);
    XmlTag tag;
    // The tag must begin exactly at offset, so an offset that points elsewhere is refused instead
    // of the scan running on to a later element.
    if (!scanner.Next(tag) || tag.offset != offset || tag.name != element || tag.closing)
        throw FormatError("no <" + std::string(element) + "> element there");
    uint64_t defaultLength = 0;
    auto lengthText = tag.Attribute("defaultArrayLength");
    if (!lengthText || !ParseUnsigned(*lengthText, defaultLength))
        throw FormatError("missing or bad defaultArrayLength");
    if (tag.selfClosing) {
        if (require == ArraysRequired::Spectrum) {
            if (defaultLength != 0) throw FormatError("no m/z array");
            // The buffers may still hold an earlier spectrum, so an empty one clears them. This
            // mode needs both pointers set.
            outputs.mz->clear(), outputs.intensity->clear();
        }
        return tag.end;
    }
    // Holds a value only between the opening and closing tags of a binaryDataArray, which is how
    // the code below knows where it stands.
    std::optional<ArrayState> array;
    int arrayNumber = 0;
    bool sawMz = false, sawIntensity = false, inArrays = false, otherTaken = false;
    while (scanner.Next(tag)) {
        if (tag.name == element && tag.closing) {
            if (array) throw FormatError("binary data array not closed");
            if (require == ArraysRequired::Spectrum) {
                // Having no arrays at all is valid when the default length is zero; one array
                // without the other is not, whatever the length.
                if (!sawMz && !sawIntensity && defaultLength == 0) {
                    outputs.mz->clear(), outputs.intensity->clear();
                } else if (!sawMz || !sawIntensity) {
                    throw FormatError(NoArray(sawMz));
                } else if (outputs.mz->size() != outputs.intensity->size()) {
                    throw FormatError("m/z and intensity arrays differ in length");
                }
            } else if (require == ArraysRequired::Intensity) {
                // Both arrays must be present here too, but only the intensity buffer is touched,
                // and the lengths are not compared.
                if (!sawMz && !sawIntensity && defaultLength == 0)
                    outputs.intensity->clear();
                else if (!sawMz || !sawIntensity)
                    throw FormatError(NoArray(sawMz));
            }
            if (details) details->sawIntensity = sawIntensity, details->sawOther = otherTaken;
            return tag.end;
        }
        if (tag.name == "binaryDataArrayList") {
            // Parameters inside the list but outside an array are kept out of the element's
            // details.
            inArrays = !tag.closing;
            continue;
        }
        if (tag.name == "binaryDataArray") {
            if (!tag.closing) {
                ++arrayNumber;
                // Starts from defaults, so no encoding or unit carries over from the previous
                // array.
                array.emplace();
                uint64_t n = 0;
                if (auto t = tag.Attribute("arrayLength")) {
                    if (!ParseUnsigned(*t, n)) throw FormatError("bad arrayLength '" + std::string(*t) + "'");
                    array->arrayLength = n;
                }
                if (auto t = tag.Attribute("encodedLength")) {
                    if (!ParseUnsigned(*t, n)) throw FormatError("bad encodedLength '" + std::string(*t) + "'");
                    array->encodedLength = n;
                }
                continue;
            }
            if (!array) throw FormatError("stray </binaryDataArray>");
            // The kind is judged only at the closing tag, when all the array's parameters have
            // been seen. A second m/z or intensity array is refused before it can overwrite the
            // first.
            if (array->kind == ArrayKind::Mz) {
                if (sawMz) throw FormatError("two m/z arrays");
                sawMz = true;
            } else if (array->kind == ArrayKind::Intensity) {
                if (sawIntensity) throw FormatError("two intensity arrays");
                sawIntensity = true;
            }
            // An array without a buffer is skipped with its text neither checked nor decoded, so
            // damage there does not stop the read.
            if (std::vector<double>* out = OutputFor(array->kind, outputs, otherTaken)) {
                // With defaultArrayLength 100 and arrayLength 80, count is 80.
                size_t count = array->arrayLength.value_or(defaultLength);
                // Built only for a message: this runs for every array of every spectrum read.
                auto where = [arrayNumber] { return "binary data array " + std::to_string(arrayNumber) + ": "; };
                if (!array->sawBinary) throw FormatError(where() + "no <binary> element");
                if (array->encodedLength && *array->encodedLength != array->text.size())
                    throw FormatError(where() + "binary text has " + std::to_string(array->text.size()) +
                                      " characters, encodedLength says " + std::to_string(*array->encodedLength));
                try {
                    DecodeArray(array->text, array->encoding, count, *out);
                } catch (const FormatError& e) {
                    std::string suffix;
                    // The match relies on the wording of messages such as those of
                    // InflateZlibExact. A length taken from the default is named, as the array
                    // itself does not show it: "binary data array 2: zlib data short: inflated to
                    // 400 bytes, expected 800 bytes (defaultArrayLength 100)".
                    if (e.Fault().reason.find(", expected ") != std::string::npos && !array->arrayLength)
                        suffix = " (defaultArrayLength " + std::to_string(defaultLength) + ")";
                    DataFault fault = e.Fault();
                    fault.reason = where() + fault.reason + suffix;
                    throw FormatError(std::move(fault));
                }
                if (details) {
                    if (array->kind == ArrayKind::Time) details->timeSecondsPerUnit = array->secondsPerUnit;
                    // The first decoded array that is not a time array and names a unit supplies
                    // valueUnit; a unit already set is kept.
                    if (array->kind != ArrayKind::Time && details->valueUnit.empty())
                        details->valueUnit = array->unitName;
                }
            }
            array.reset();
            continue;
        }
        if (tag.name == "binary" && !tag.closing) {
            if (!array) throw FormatError("<binary> outside a binary data array");
            array->sawBinary = true;
            if (tag.selfClosing) continue;
            // The text must be taken before the scanner moves on to the next tag, which has to be
            // the closing one of the same element.
            array->text = scanner.Text();
            if (!scanner.Next(tag) || tag.name != "binary" || !tag.closing) throw FormatError("<binary> not closed");
            continue;
        }
        if (array) {
            ForEachParam(tag, groups, [&](const Param& p) { ApplyArrayParam(p, *array); });
        } else if (details && !inArrays && tag.name == "cvParam" && !tag.closing) {
            details->params.push_back(ReadParam(tag));
        } else if (details && !inArrays && tag.name == "referenceableParamGroupRef") {
            ForEachParam(tag, groups, [&](const Param& p) { details->params.push_back(p); });
        }
    }
    throw FormatError("<" + std::string(element) + "> is cut off (file truncated?)");
}

}  // namespace halvorin::data
