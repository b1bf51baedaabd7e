/*
 * Parses the part of a spectrum that precedes its arrays and finds where the spectrum ends.
 * ParseSpectrumHead checks the start tag, lets ReadParams walk the params, and then rejects heads
 * that lack what a mass spectrum needs. The head records where the walk halted, and EndOfSpectrum
 * continues from there, so it must be given the same text the head's offsets refer to.
 */
#include "halvorin/data/MzmlSpectrumHead.h"

#include <cmath>

#include "halvorin/data/Cv.h"
#include "halvorin/data/FormatError.h"

namespace halvorin::data {
namespace {

FormatError SpectrumFault(const SpectrumHead& h, std::string reason) {
    return FormatError(DataFault{{}, DataFault::Item::Spectrum, h.id, h.offset, std::move(reason)});
}

// Reads the spectrum's params from its start tag on, as far as its arrays or its end.
void ReadParams(XmlScanner& scanner, const ParamGroups& groups, SpectrumHead& h) {
    XmlTag tag;
    int msLevel = 0;
    bool declaredMs = false, declaredOther = false, inWindow = false, windowDone = false;
    int skipDepth = 0;  // inside precursors and products, whose params describe other spectra
    auto apply = [&](const Param& p) {
        const std::string& acc = p.accession;
        // Without this, a param inside a precursor or product would overwrite the spectrum's own
        // values.
        if (skipDepth) return;
        if (inWindow) {
            // Only the first scan window's limits are taken; params of later windows are ignored.
            if (windowDone) return;
            if (acc == cv::kScanWindowLowerLimit)
                h.kind.scanWindowLow = ParseValue(p);
            else if (acc == cv::kScanWindowUpperLimit)
                h.kind.scanWindowHigh = ParseValue(p);
            return;
        }
        if (acc == cv::kMsLevel) {
            double v = ParseValue(p);
            // Levels must be whole numbers: 2.5 casts to 2 and is refused. The range test also
            // keeps the cast within int.
            if (!(v >= 1 && v <= 100) || v != static_cast<int>(v))  // NaN fails before the cast
                throw FormatError("ms level '" + p.value + "' is not a level");
            msLevel = static_cast<int>(v);
        } else if (acc == cv::kMs1Spectrum) {
            declaredMs = true;
            // Fills in level 1 only if none is known yet, while an explicit level param assigns
            // unconditionally. The explicit level therefore wins in either order.
            if (!msLevel) msLevel = 1;
        } else if (acc == cv::kMsnSpectrum || acc == cv::kMassSpectrum || acc == cv::kConstantNeutralGainSpectrum ||
                   acc == cv::kConstantNeutralLossSpectrum) {
            declaredMs = true;
        } else if (acc == cv::kElectromagneticRadiationSpectrum || acc == cv::kAbsorptionSpectrum ||
                   acc == cv::kEmissionSpectrum) {
            declaredOther = true;
        } else if (acc == cv::kPositiveScan) {
            h.kind.polarity = '+';
        } else if (acc == cv::kNegativeScan) {
            h.kind.polarity = '-';
        } else if (acc == cv::kCentroidSpectrum) {
            h.kind.centroid = true;
        } else if (acc == cv::kProfileSpectrum) {
            h.kind.centroid = false;
        } else if (acc == cv::kFilterString) {
            if (h.kind.filter.empty()) h.kind.filter = p.value;
        } else if (acc == cv::kScanStartTime && !h.hasRt) {
            // The first start time counts, as hasRt blocks later ones. A value of 2 in minutes
            // becomes 2 * 60 = 120 seconds.
            h.rtSeconds = ParseValue(p) * SecondsPerUnit(p);
            // An infinite time would sort first or last and print as null: no scan is ever there.
            if (!std::isfinite(h.rtSeconds))
                throw FormatError("'" + p.name + "' (" + p.accession + ") has value '" + p.value +
                                  "', not a finite time");
            h.hasRt = true;
        }
    };
    // A self-closing spectrum arrives with `ended` set; scanning on would take in the params of
    // the next one.
    while (!h.ended && scanner.Next(tag)) {
        if (tag.name == "binaryDataArrayList" && !tag.closing) {
            // Stops at the tag's start, leaving the arrays unread; EndOfSpectrum resumes from this
            // point.
            h.stop = tag.offset;
            break;
        }
        if (tag.name == "spectrum" && tag.closing) {
            h.stop = tag.end;
            h.ended = true;
            break;
        }
        if (tag.name == "spectrum") throw FormatError("<spectrum> inside <spectrum>", tag.offset);
        if (tag.name == "precursorList" || tag.name == "productList") {
            // A self-closing list has no closing tag to bring the depth back down, so it must not
            // raise it.
            if (!tag.selfClosing) skipDepth += tag.closing ? -1 : 1;
        } else if (tag.name == "scanWindow") {
            if (tag.closing)
                windowDone = true, inWindow = false;
            else if (!tag.selfClosing)
                inWindow = true;
        } else {
            ForEachParam(tag, groups, apply);
        }
    }
    // A level alone makes it a mass spectrum, even beside a param for another kind. Without a
    // level, a mass spectrum type counts only if no other kind is declared.
    h.isMs = msLevel > 0 || (declaredMs && !declaredOther);
    if (h.isMs) h.kind.msLevel = msLevel;
}

}  // namespace

SpectrumHead ParseSpectrumHead(std::string_view text, size_t offset, const ParamGroups& groups) {
    XmlScanner scanner(text, offset);
    XmlTag tag;
    // The scanner moves on to the next tag from wherever it starts, so the space check is what
    // refuses an offset that lands in text ahead of a spectrum.
    if (!scanner.Next(tag) || !OnlySpaceBetween(text, offset, tag.offset) || tag.name != "spectrum" || tag.closing)
        throw FormatError("no <spectrum> element", offset);
    SpectrumHead h;
    // Offset and id are set before the checks below, because SpectrumFault copies both into its
    // error.
    h.offset = tag.offset;
    h.id = tag.UnescapedAttribute("id").value_or("");
    if (auto t = tag.Attribute("index")) {
        uint64_t n = 0;
        if (!ParseUnsigned(*t, n)) throw SpectrumFault(h, "bad index '" + std::string(*t) + "'");
        h.index = n;
    }
    if (tag.selfClosing) {
        h.stop = tag.end;
        h.ended = true;
    }
    try {
        ReadParams(scanner, groups, h);
    } catch (const FormatError& e) {
        throw Within(e, DataFault::Item::Spectrum, h.id, h.offset);
    }
    // Zero means neither the arrays nor the closing tag was found. It cannot be a real stop, since
    // both lie after the start tag.
    if (!h.stop) throw SpectrumFault(h, "cut off (file truncated?)");
    if (h.isMs) {
        if (!h.kind.msLevel) throw SpectrumFault(h, "a mass spectrum without an ms level");
        if (!h.hasRt) throw SpectrumFault(h, "no scan start time");
    }
    return h;
}

size_t EndOfSpectrum(std::string_view text, const SpectrumHead& head) {
    // The head already reached the closing tag, so its stop is the end.
    if (head.ended) return head.stop;
    XmlScanner scanner(text, head.stop);
    XmlTag tag;
    while (scanner.Next(tag))
        if (tag.name == "spectrum") {
            // Meeting another opening tag first means this spectrum was never closed.
            if (tag.closing) return tag.end;
            throw Within(FormatError("<spectrum> inside <spectrum>", tag.offset), DataFault::Item::Spectrum, head.id,
                         head.offset);
        }
    throw SpectrumFault(head, "cut off (file truncated?)");
}

bool OnlySpaceBetween(std::string_view text, size_t from, size_t to) {
    // Keeps a reversed range from passing as blank. Equal positions form an empty range and return
    // true; `to` must not exceed the text's size.
    if (to < from) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t') return false;
    return true;
}

}  // namespace halvorin::data
