/*
 * Opens an mzXML document in two stages. Loading finds the first msRun, collects a head for each
 * scan, from the stored index if all of it checks out and otherwise by walking the run's tags, and
 * groups the heads into one sample. Peaks are not decoded then: a later read returns to the byte
 * offset kept for the scan and decodes them into the caller's spectrum. Both ways of collecting
 * heads share one tag parser, so a scan is described the same either way.
 */
#include "halvorin/data/MzxmlFile.h"

#include <cmath>
#include <cstring>

#include "halvorin/data/BinaryArray.h"
#include "halvorin/data/FormatError.h"
#include "halvorin/data/MappedDataFile.h"
#include "halvorin/data/SampleBuilder.h"
#include "halvorin/data/SortSpectrum.h"
#include "halvorin/data/XmlScanner.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::data {

// Each pass takes one number and its unit letter. T switches from the date part to the time part,
// so M is a refused month before it and a minute after it. PT1M2.5S adds 60 and then 2.5, giving
// 62.5. At least one component is needed, so a bare P or PT is false. The sum builds up in seconds
// on the way, so its value counts only when the result is true.
bool ParseDurationSeconds(std::string_view text, double& seconds) {
    seconds = 0;
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.front() != 'P') return false;
    text.remove_prefix(1);
    bool inTime = false, any = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            if (inTime) return false;
            inTime = true;
            text.remove_prefix(1);
            continue;
        }
        size_t unit = text.find_first_of("YMDHS");
        if (unit == std::string_view::npos || unit == 0) return false;
        double v = 0;
        if (!ParseDouble(text.substr(0, unit), v)) return false;
        char u = text[unit];
        if (!inTime && u == 'D')
            seconds += v * 86400;
        else if (inTime && u == 'H')
            seconds += v * 3600;
        else if (inTime && u == 'M')
            seconds += v * 60;
        else if (inTime && u == 'S')
            seconds += v;
        else
            return false;  // years and months have no fixed length
        any = true;
        text.remove_prefix(unit + 1);
    }
    if (negative) seconds = -seconds;
    return any;
}

namespace {

constexpr size_t npos = std::string_view::npos;

struct ScanHead {
    std::string num;
    size_t offset = 0;
    ScanKind kind;
    double rtSeconds = 0;
};

class MzxmlFile final : public MappedDataFile {
public:
    MzxmlFile(std::string path, std::unique_ptr<MappedFile> bytes) : MappedDataFile(std::move(path), std::move(bytes)) {
        Load();
    }

    // A parse error first gives ThrowIfCutShort the chance to throw its own error instead; failing
    // that, it is rethrown with the scan's id, its offset and the path added. The same check runs
    // after a success, so a spectrum is handed back only once it has passed too.
    void ReadSpectrum(size_t sampleIndex, size_t scanPosition, Spectrum& out) const override {
        const ScanInfo& scan = ScanAt(*this, sampleIndex, scanPosition);
        try {
            ReadPeaks(scan.offset, out);
            SortByMz(out);
        } catch (const FormatError& e) {
            ThrowIfCutShort(DataFault::Item::Scan, scan.id, scan.offset);
            throw InFile(path_, Within(e, DataFault::Item::Scan, scan.id, scan.offset));
        }
        ThrowIfCutShort(DataFault::Item::Scan, scan.id, scan.offset);
    }

private:
    // Turns the attributes of one scan tag into a head, throwing a FormatError that carries the
    // scan's num and offset. Missing optional attributes keep their defaults: level 1, polarity 0,
    // not centroided, a 0 to 0 window and an empty filter.
    ScanHead ParseScanTag(const XmlTag& tag) const {
        ScanHead h;
        h.offset = tag.offset;
        h.num = tag.UnescapedAttribute("num").value_or("");
        auto bad = [&](std::string reason) {
            return FormatError(DataFault{{}, DataFault::Item::Scan, h.num, tag.offset, std::move(reason)});
        };
        double level = 1;
        // Compared before the cast, so an absurd or NaN level is an error rather than undefined behaviour.
        if (auto t = tag.Attribute("msLevel");
            t && (!ParseDouble(*t, level) || !(level >= 1 && level <= 100) || level != static_cast<int>(level)))
            throw bad("bad msLevel '" + std::string(*t) + "'");
        h.kind.msLevel = static_cast<int>(level);
        std::string_view polarity = tag.Attribute("polarity").value_or("");
        if (polarity == "+")
            h.kind.polarity = '+';
        else if (polarity == "-")
            h.kind.polarity = '-';
        h.kind.centroid = tag.Attribute("centroided").value_or("0") == "1";
        auto number = [&](const char* name, double& v) {
            if (auto t = tag.Attribute(name); t && !ParseDouble(*t, v))
                throw bad("bad " + std::string(name) + " '" + std::string(*t) + "'");
        };
        number("startMz", h.kind.scanWindowLow);
        number("endMz", h.kind.scanWindowHigh);
        h.kind.filter = tag.UnescapedAttribute("filterLine").value_or("");
        // Required, because scans are ordered by time within their experiment. The finite test
        // catches a day count so large that multiplying by 86400 overflows to infinity, which
        // still parses.
        auto rt = tag.Attribute("retentionTime");
        if (!rt) throw bad("no retentionTime");
        if (!ParseDurationSeconds(*rt, h.rtSeconds) || !std::isfinite(h.rtSeconds))
            throw bad("retentionTime '" + std::string(*rt) + "' is not a finite duration");
        return h;
    }

    void Load() {
        std::vector<ScanHead> heads;
        try {
            XmlScanner scanner(text_, 0);
            XmlTag tag;
            bool root = false;
            while (scanner.Next(tag)) {
                if (!root) {
                    if (tag.name != "mzXML" && tag.name != "msRun")
                        throw FormatError("not an mzXML file: the document starts with <" + std::string(tag.name) +
                                          ">");
                    root = true;
                }
                if (tag.name == "msRun" && !tag.closing) {
                    uint64_t n = 0;
                    // A missing or unreadable scanCount leaves declared_ empty, which switches off
                    // both comparisons with it rather than failing the load.
                    if (auto t = tag.Attribute("scanCount"); t && ParseUnsigned(*t, n)) declared_ = n;
                    runStart_ = tag.end;
                    break;
                }
            }
            // No tag can end at byte 0, so 0 doubles as not found.
            if (!runStart_) throw FormatError("no <msRun> element (truncated?)");
            if (!LoadFromIndex(heads)) ScanAll(heads);
        } catch (const FormatError& e) {
            ThrowIfCutShort();
            throw InFile(path_, e);
        }
        // Only a forward scan can arrive here with a mismatch, as LoadFromIndex refuses an index
        // whose count differs. The scans actually found are kept.
        if (declared_ && *declared_ != heads.size())
            Note() << path_ << ": msRun declares " << *declared_ << " scans but holds " << heads.size() << "\n";
        SampleBuilder builder;
        for (ScanHead& h : heads) {
            ScanInfo scan;
            scan.rtSeconds = h.rtSeconds;
            scan.offset = h.offset;
            scan.id = std::move(h.num);
            builder.Add(std::move(scan), h.kind);
        }
        // The sample is named by the part before the first dot, so a Name() of run1.b.mzXML gives
        // run1. Without a dot, find returns npos and substr keeps the whole name.
        std::string name = util::ValidUtf8(Name());
        samples_.push_back(builder.Finish(1, name.substr(0, name.find('.'))));
        ThrowIfCutShort();
    }

    // Fills heads from the stored index and returns true only when every entry leads to the scan
    // it names. Otherwise it returns false with heads empty and leaves the work to ScanAll. Damage
    // to the index is noted, not thrown, because the run can be read without it.
    bool LoadFromIndex(std::vector<ScanHead>& heads) {
        const size_t tailStart = text_.size() > 4096 ? text_.size() - 4096 : 0;
        const std::optional<size_t> at = LastStartTag(text_, "indexOffset", tailStart);
        if (!at) {
            // An index whose end (and so its offset) was cut off: the file is read, but not as written.
            if (LastStartTag(text_, "offset", tailStart) || LastStartTag(text_, "index", tailStart))
                Note() << path_
                       << ": indexed mzXML without a readable index offset (truncated?); rebuilding the "
                          "index by scanning\n";
            return false;
        }
        std::vector<std::pair<std::string, uint64_t>> entries;
        try {
            XmlScanner scanner(text_, *at);
            XmlTag tag;
            if (!scanner.Next(tag) || tag.name != "indexOffset" || tag.selfClosing)
                throw FormatError("malformed <indexOffset>");
            std::string_view number = scanner.Text();
            uint64_t indexOffset = 0;
            if (!ParseUnsigned(number, indexOffset))
                throw FormatError("indexOffset '" + std::string(number) + "' is not a number");
            scanner = XmlScanner(text_, std::min<uint64_t>(indexOffset, text_.size()));
            // Next moves ahead to a tag, so the first non-blank byte must be that tag's own start.
            // With blanks at 500 and 501 and the tag at 502, both values are 502; an offset of 500
            // inside other text gives 500 against a later tag and is refused.
            if (!scanner.Next(tag) || text_.find_first_not_of(" \t\r\n", indexOffset) != tag.offset ||
                tag.name != "index" || tag.closing)
                throw FormatError("indexOffset " + std::string(number) + " does not point at <index>");
            bool inScans = tag.Attribute("name").value_or("") == "scan", closed = tag.selfClosing;
            // The loop ends at the first closing index tag, and offsets count only under an index
            // named scan. Running out of tags first leaves closed false, so a half-written index
            // is refused below.
            while (!closed && scanner.Next(tag)) {
                if (tag.name == "index") {
                    inScans = !tag.closing && tag.Attribute("name").value_or("") == "scan";
                    closed = tag.closing;
                } else if (tag.name == "offset" && !tag.closing && inScans) {
                    std::string id = tag.UnescapedAttribute("id").value_or("");
                    std::string_view value = scanner.Text();
                    uint64_t offset = 0;
                    if (!ParseUnsigned(value, offset))
                        throw FormatError("index offset '" + std::string(value) + "' of scan " + id +
                                          " is not a number");
                    entries.emplace_back(std::move(id), offset);
                }
            }
            if (!closed) throw FormatError("<index> is not closed");
        } catch (const FormatError& e) {
            Note() << path_ << ": unreadable scan index (" << e.what() << "); rebuilding it by scanning\n";
            return false;
        }
        if (declared_ && *declared_ != entries.size()) {
            Note() << path_ << ": the scan index lists " << entries.size() << " scans but msRun declares " << *declared_
                   << "; rebuilding it by scanning\n";
            return false;
        }
        heads.reserve(entries.size());
        for (const auto& [id, offset] : entries) {
            std::string problem;
            if (offset < runStart_ || offset >= text_.size()) {
                problem = "points outside the run";
            } else {
                XmlScanner scanner(text_, offset);
                XmlTag tag;
                try {
                    if (!scanner.Next(tag) || text_.find_first_not_of(" \t\r\n", offset) != tag.offset ||
                        tag.name != "scan" || tag.closing)
                        problem = "points at no <scan>";
                    else if (ScanHead h = ParseScanTag(tag); h.num != id)
                        problem = "points at scan " + h.num;
                    else
                        heads.push_back(std::move(h));
                } catch (const FormatError& e) {
                    problem = std::string("points at an unreadable scan (") + e.what() + ")";
                }
            }
            if (!problem.empty()) {
                Note() << path_ << ": the scan index does not match the file (scan " << id << " at byte " << offset
                       << " " << problem << "); rebuilding it by scanning\n";
                heads.clear();
                return false;
            }
        }
        return true;
    }

    // The forward scan: every <scan> tag in the run, nested or not, in file order.
    void ScanAll(std::vector<ScanHead>& heads) {
        heads.clear();
        XmlScanner scanner(text_, runStart_);
        XmlTag tag;
        for (;;) {
            if (!scanner.Next(tag)) throw FormatError("msRun is not closed (file truncated?)");
            if (tag.name == "msRun" && tag.closing) return;
            if (tag.name == "scan" && !tag.closing) heads.push_back(ParseScanTag(tag));
            // A self-closing peaks element has no text and no end tag, so the check for one below
            // would fail on it.
            if (tag.name == "peaks" && !tag.closing && !tag.selfClosing) {
                scanner.Text();  // skips the base64 with one memchr
                if (!scanner.Next(tag) || tag.name != "peaks" || !tag.closing)
                    throw FormatError("<peaks> not closed", tag.offset);
            }
        }
    }

    // Walks forward from the scan's own tag to its first peaks element and decodes that into out.
    // The start must match exactly, with no leading blanks allowed, because the offset was taken
    // from a parsed tag.
    void ReadPeaks(size_t offset, Spectrum& out) const {
        XmlScanner scanner(text_, offset);
        XmlTag tag;
        if (!scanner.Next(tag) || tag.offset != offset || tag.name != "scan" || tag.closing)
            throw FormatError("no <scan> element there");
        uint64_t count = 0;
        if (auto t = tag.Attribute("peaksCount"); !t || !ParseUnsigned(*t, count))
            throw FormatError("missing or bad peaksCount");
        while (scanner.Next(tag)) {
            // A scan tag met here is either the end of this scan or the start of another. Going on
            // could take another scan's peaks for this one's, so the scan is empty when peaksCount
            // is 0 and an error otherwise.
            if (tag.name == "scan") {
                if (count != 0) throw FormatError("no <peaks> element");
                out.mz.clear(), out.intensity.clear();
                return;
            }
            if (tag.name != "peaks" || tag.closing) continue;
            ArrayEncoding e;
            e.bigEndian = true;
            std::string_view precision = tag.Attribute("precision").value_or("32");
            if (precision == "32")
                e.bits = 32;
            else if (precision == "64")
                e.bits = 64;
            else
                throw FormatError("peaks precision '" + std::string(precision) + "' is neither 32 nor 64");
            std::string_view order = tag.Attribute("byteOrder").value_or("network");
            if (order != "network") throw FormatError("peaks byteOrder '" + std::string(order) + "' is not network");
            // mzXML 3 names the layout in contentType and 2 in pairOrder; with neither, m/z-int is
            // assumed.
            std::string_view pairs =
                tag.Attribute("contentType").value_or(tag.Attribute("pairOrder").value_or("m/z-int"));
            if (pairs != "m/z-int") throw FormatError("peaks content '" + std::string(pairs) + "' is not m/z-int");
            // An unknown compression is recorded instead of thrown here, so a scan with no peaks
            // and blank text still reads as empty before the decoder is reached.
            std::string_view compression = tag.Attribute("compressionType").value_or("none");
            if (compression == "zlib")
                e.zlib = true;
            else if (compression != "none")
                e.unsupported = std::string(compression);
            std::string_view text;
            if (!tag.selfClosing) {
                text = scanner.Text();
                if (!scanner.Next(tag) || tag.name != "peaks" || !tag.closing) throw FormatError("<peaks> not closed");
            }
            if (count == 0 && text.find_first_not_of(" \t\r\n") == npos) {
                out.mz.clear(), out.intensity.clear();
                return;
            }
            try {
                DecodePairs(text, e, count, out.mz, out.intensity);
            } catch (const FormatError& err) {
                DataFault fault = err.Fault();
                fault.reason = "peaks: " + fault.reason + " (peaksCount " + std::to_string(count) + ")";
                throw FormatError(std::move(fault));
            }
            return;
        }
        throw FormatError("scan is cut off (file truncated?)");
    }

    // Byte just past the msRun start tag: where ScanAll begins and the lowest offset an index
    // entry may have. 0 until the tag is found.
    size_t runStart_ = 0;
    std::optional<uint64_t> declared_;
};

}  // namespace

// The constructor does the whole load, so a damaged file throws from here and no half-loaded
// object is handed out.
std::shared_ptr<DataFile> OpenMzxml(const std::string& path, std::unique_ptr<MappedFile> bytes) {
    return std::make_shared<MzxmlFile>(path, std::move(bytes));
}

}  // namespace halvorin::data
