/*
 * Walks the tags of one spectrum or chromatogram element and turns its encoded arrays into doubles
 * in the caller's buffers. ReadArrays checks the start tag and hands the tags after it to an
 * ArraysReader, which keeps the array at hand in array_ from its start tag to its end tag. In
 * between, parameters and text are only collected; decoding waits for the end tag, when encoding,
 * kind and lengths are all known. The element's own end tag leads to End, which applies the
 * requirement the caller chose. Problems are thrown as FormatError, and buffers filled before that
 * keep their new values.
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
    // A view into the text being scanned, not a copy, so that text must outlive the reading.
    std::string_view text;
    bool sawBinary = false;
};

// Each parameter sets only its own fields, so their order matters only when two set the same one.
// The numpress codec and zlib are independent: a linear term followed by a zlib term gives the
// same encoding as the single combined term.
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
        // An unknown term whose name mentions compression is recorded rather than thrown here, so
        // an array that is never decoded does not fail because of it. The lambda takes unsigned
        // char because tolower is undefined for negative values.
        std::string lower = p.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("compression") != std::string::npos) a.encoding.unsupported = p.name + " (" + acc + ")";
    }
}

// The buffer an array of `kind` goes to; the first array whose kind has no buffer of its own takes
// `firstOther` (a chromatogram's values may be of any kind).
std::vector<double>* OutputFor(ArrayKind kind, const ArrayOutputs& outputs, bool& otherTaken) {
    std::vector<double>* own = kind == ArrayKind::Mz          ? outputs.mz
                               : kind == ArrayKind::Intensity ? outputs.intensity
                               : kind == ArrayKind::Time      ? outputs.time
                                                              : nullptr;
    // An m/z array can land in firstOther too, when the caller gave no m/z buffer. Once that
    // buffer is taken, later arrays without one of their own get null and are passed over.
    if (own || otherTaken || !outputs.firstOther) return own;
    otherTaken = true;
    return outputs.firstOther;
}

// Names the first array missing: with neither seen, the message speaks of m/z.
std::string NoArray(bool sawMz) {
    return std::string("no ") + (sawMz ? "intensity" : "m/z") + " array";
}

// The tags inside one spectrum's or chromatogram's element, read in file order: the arrays with their
// descriptions and texts, decoded as each closes, and the element's own parameters.
class ArraysReader {
public:
    ArraysReader(const ParamGroups& groups, const ArrayOutputs& outputs, ArraysRequired require,
                 ElementDetails* details, uint64_t defaultLength)
        : groups_(groups), outputs_(outputs), require_(require), details_(details), defaultLength_(defaultLength) {}

    // The element's end: the arrays it must have are there and agree.
    void End() const {
        if (array_) throw FormatError("binary data array not closed");
        if (require_ == ArraysRequired::Spectrum) {
            // An element that declares zero points may leave out both arrays; the buffers are
            // cleared so that values from an earlier call do not remain. One array without the
            // other is still an error.
            if (!sawMz_ && !sawIntensity_ && defaultLength_ == 0) {
                outputs_.mz->clear(), outputs_.intensity->clear();
            } else if (!sawMz_ || !sawIntensity_) {
                // Each array may state its own arrayLength, so 100 m/z values beside 99
                // intensities can both decode well and are only caught here.
                throw FormatError(NoArray(sawMz_));
            } else if (outputs_.mz->size() != outputs_.intensity->size()) {
                throw FormatError("m/z and intensity arrays differ in length");
            }
        } else if (require_ == ArraysRequired::Intensity) {
            // No sizes are compared in this mode, since the m/z array need not have been decoded.
            if (!sawMz_ && !sawIntensity_ && defaultLength_ == 0)
                outputs_.intensity->clear();
            else if (!sawMz_ || !sawIntensity_)
                throw FormatError(NoArray(sawMz_));
        }
        if (details_) details_->sawIntensity = sawIntensity_, details_->sawOther = otherTaken_;
    }

    // While this is set, Param keeps tags lying between the arrays out of the element's own
    // parameters.
    void ArrayList(const XmlTag& tag) { inArrays_ = !tag.closing; }

    // <binaryDataArray> opens a new array; its end decodes it.
    void Array(const XmlTag& tag) {
        if (!tag.closing) {
            Open(tag);
            return;
        }
        if (!array_) throw FormatError("stray </binaryDataArray>");
        // Noted before a buffer is looked for, so End can insist on an m/z array that the caller
        // does not want decoded.
        if (array_->kind == ArrayKind::Mz) {
            if (sawMz_) throw FormatError("two m/z arrays");
            sawMz_ = true;
        } else if (array_->kind == ArrayKind::Intensity) {
            if (sawIntensity_) throw FormatError("two intensity arrays");
            sawIntensity_ = true;
        }
        if (std::vector<double>* out = OutputFor(array_->kind, outputs_, otherTaken_)) Decode(*out);
        // With no array at hand, Param goes back to serving the element, and End can tell that
        // this one was closed.
        array_.reset();
    }

    // An opening <binary>: the array's text, up to its end tag.
    void Binary(const XmlTag& opening, XmlScanner& scanner) {
        if (!array_) throw FormatError("<binary> outside a binary data array");
        array_->sawBinary = true;
        // An empty element leaves the text empty but counts as present, which Decode requires.
        if (opening.selfClosing) return;
        array_->text = scanner.Text();
        XmlTag tag;
        if (!scanner.Next(tag) || tag.name != "binary" || !tag.closing) throw FormatError("<binary> not closed");
    }

    // Any other tag: a parameter of the array at hand, or of the element itself.
    void Param(const XmlTag& tag) {
        if (array_) {
            // Within this class the plain name Param means this method, hence the qualified type.
            ForEachParam(tag, groups_, [&](const data::Param& p) { ApplyArrayParam(p, *array_); });
        } else if (details_ && !inArrays_ && tag.name == "cvParam" && !tag.closing) {
            details_->params.push_back(ReadParam(tag));
        } else if (details_ && !inArrays_ && tag.name == "referenceableParamGroupRef") {
            ForEachParam(tag, groups_, [&](const data::Param& p) { details_->params.push_back(p); });
        }
    }

private:
    void Open(const XmlTag& tag) {
        ++arrayNumber_;
        array_.emplace();
        uint64_t n = 0;
        if (auto t = tag.Attribute("arrayLength")) {
            if (!ParseUnsigned(*t, n)) throw FormatError("bad arrayLength '" + std::string(*t) + "'");
            array_->arrayLength = n;
        }
        if (auto t = tag.Attribute("encodedLength")) {
            if (!ParseUnsigned(*t, n)) throw FormatError("bad encodedLength '" + std::string(*t) + "'");
            array_->encodedLength = n;
        }
    }

    void Decode(std::vector<double>& out) {
        // With defaultArrayLength 100, an array stating arrayLength 3 must yield 3 values, and one
        // stating nothing must yield 100.
        const size_t count = array_->arrayLength.value_or(defaultLength_);
        // Built only for a message: this runs for every array of every spectrum read.
        auto where = [this] { return "binary data array " + std::to_string(arrayNumber_) + ": "; };
        if (!array_->sawBinary) throw FormatError(where() + "no <binary> element");
        if (array_->encodedLength && *array_->encodedLength != array_->text.size())
            throw FormatError(where() + "binary text has " + std::to_string(array_->text.size()) +
                              " characters, encodedLength says " + std::to_string(*array_->encodedLength));
        try {
            DecodeArray(array_->text, array_->encoding, count, out);
        } catch (const FormatError& e) {
            std::string suffix;
            // Matches the wording of the decoder's message: if that changes, the hint is silently
            // lost. It is added only when the expected count came from the element's default,
            // which the reader of the message would otherwise not find on the array.
            if (e.Fault().reason.find(", expected ") != std::string::npos && !array_->arrayLength)
                suffix = " (defaultArrayLength " + std::to_string(defaultLength_) + ")";
            // Copying the whole fault keeps its other fields; only the reason is reworded.
            DataFault fault = e.Fault();
            fault.reason = where() + fault.reason + suffix;
            throw FormatError(std::move(fault));
        }
        if (details_) {
            if (array_->kind == ArrayKind::Time) details_->timeSecondsPerUnit = array_->secondsPerUnit;
            // An array without a unit leaves this empty, so a later decoded one can still supply
            // it.
            if (array_->kind != ArrayKind::Time && details_->valueUnit.empty()) details_->valueUnit = array_->unitName;
        }
    }

    const ParamGroups& groups_;
    const ArrayOutputs& outputs_;
    const ArraysRequired require_;
    ElementDetails* const details_;
    const uint64_t defaultLength_;
    std::optional<ArrayState> array_;
    // Counts from 1 within the element, for error messages.
    int arrayNumber_ = 0;
    bool sawMz_ = false, sawIntensity_ = false, inArrays_ = false, otherTaken_ = false;
};

}  // namespace

size_t ReadArrays(std::string_view text, size_t offset, std::string_view element, const ParamGroups& groups,
                  const ArrayOutputs& outputs, ArraysRequired require, ElementDetails* details) {
    XmlScanner scanner(text, offset);
    XmlTag tag;
    // The tag must begin exactly at the offset: a stale index could point into other text, and the
    // next tag found from there would belong to something else.
    if (!scanner.Next(tag) || tag.offset != offset || tag.name != element || tag.closing)
        throw FormatError("no <" + std::string(element) + "> element there");
    uint64_t defaultLength = 0;
    auto lengthText = tag.Attribute("defaultArrayLength");
    if (!lengthText || !ParseUnsigned(*lengthText, defaultLength))
        throw FormatError("missing or bad defaultArrayLength");
    // No end tag will follow, so the loop below would run on into whatever comes after this
    // element.
    if (tag.selfClosing) {
        if (require == ArraysRequired::Spectrum) {
            if (defaultLength != 0) throw FormatError("no m/z array");
            outputs.mz->clear(), outputs.intensity->clear();
        }
        return tag.end;
    }
    ArraysReader reader(groups, outputs, require, details, defaultLength);
    while (scanner.Next(tag)) {
        if (tag.name == element && tag.closing) {
            reader.End();
            return tag.end;
        }
        if (tag.name == "binaryDataArrayList")
            reader.ArrayList(tag);
        else if (tag.name == "binaryDataArray")
            reader.Array(tag);
        else if (tag.name == "binary" && !tag.closing)
            reader.Binary(tag, scanner);
        else
            reader.Param(tag);
    }
    // Reached only when the tags run out before the element's end tag.
    throw FormatError("<" + std::string(element) + "> is cut off (file truncated?)");
}

}  // namespace halvorin::data
