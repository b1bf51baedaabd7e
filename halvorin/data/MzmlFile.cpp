#include "halvorin/data/MzmlFile.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "halvorin/data/BinaryArray.h"
#include "halvorin/data/FormatError.h"
#include "halvorin/data/MappedDataFile.h"
#include "halvorin/data/SampleBuilder.h"
#include "halvorin/data/SortSpectrum.h"
#include "halvorin/data/Utf8Text.h"
#include "halvorin/data/XmlScanner.h"

namespace halvorin::data {
namespace {

std::string ByteText(size_t offset) {
    return "byte " + std::to_string(offset);
}

// Undoes the _xHHHH_ escapes writers use to make a name a valid XML id ("_x0031_71103" is "171103").
std::string DecodeNcName(const std::string& id) {
    std::string out;
    for (size_t i = 0; i < id.size(); ++i) {
        if (id.compare(i, 2, "_x") == 0 && i + 7 <= id.size() && id[i + 6] == '_' &&
            std::all_of(id.begin() + i + 2, id.begin() + i + 6, [](unsigned char c) { return std::isxdigit(c); })) {
            unsigned code = std::stoul(id.substr(i + 2, 4), nullptr, 16);
            if (code > 0 && code < 0x80) {
                out += static_cast<char>(code);
                i += 6;
                continue;
            }
        }
        out += id[i];
    }
    return out;
}

struct Param {
    std::string accession, name, value, unitAccession, unitName;
};
using ParamGroups = std::unordered_map<std::string, std::vector<Param>>;

Param ReadParam(const XmlTag& tag) {
    Param p;
    p.accession = std::string(tag.Attribute("accession").value_or(""));
    p.name = tag.UnescapedAttribute("name").value_or("");
    p.value = tag.UnescapedAttribute("value").value_or("");
    p.unitAccession = std::string(tag.Attribute("unitAccession").value_or(""));
    p.unitName = tag.UnescapedAttribute("unitName").value_or("");
    return p;
}

// Calls `apply` for a cvParam tag, or for each cvParam of the group a referenceableParamGroupRef names.
template <typename Apply>
void ForEachParam(const XmlTag& tag, const ParamGroups& groups, Apply&& apply) {
    if (tag.closing) return;
    if (tag.name == "cvParam") {
        apply(ReadParam(tag));
    } else if (tag.name == "referenceableParamGroupRef") {
        std::string ref = tag.UnescapedAttribute("ref").value_or("");
        auto it = groups.find(ref);
        if (it == groups.end())
            throw FormatError("reference to unknown referenceableParamGroup '" + ref + "' at " + ByteText(tag.offset));
        for (const Param& p : it->second) apply(p);
    }
}

double ParseValue(const Param& p) {
    double v = 0;
    if (!ParseDouble(p.value, v))
        throw FormatError("'" + p.name + "' (" + p.accession + ") has value '" + p.value + "', not a number");
    return v;
}

// Seconds per unit of a time value, from its unit accession.
double SecondsPerUnit(const Param& p) {
    if (p.unitAccession == "UO:0000010") return 1;
    if (p.unitAccession == "UO:0000031") return 60;
    if (p.unitAccession == "UO:0000028") return 0.001;
    if (p.unitAccession.empty()) throw FormatError("'" + p.name + "' (" + p.accession + ") has no time unit");
    throw FormatError("'" + p.name + "' (" + p.accession + ") has unknown time unit " + p.unitAccession);
}

// One binary data array's description, collected from its cvParams.
enum class ArrayKind { Other, Mz, Intensity, Time };
struct ArrayState {
    ArrayEncoding encoding;
    ArrayKind kind = ArrayKind::Other;
    double secondsPerUnit = 0;  // time arrays
    std::string unitName;       // of its values, as the file names it
    std::optional<uint64_t> arrayLength, encodedLength;
    std::string_view text;
    bool sawBinary = false;
};

void ApplyArrayParam(const Param& p, ArrayState& a) {
    if (!p.unitName.empty()) a.unitName = p.unitName;
    const std::string& acc = p.accession;
    if (acc == "MS:1000521")
        a.encoding.bits = 32, a.encoding.integer = false;
    else if (acc == "MS:1000523")
        a.encoding.bits = 64, a.encoding.integer = false;
    else if (acc == "MS:1000519")
        a.encoding.bits = 32, a.encoding.integer = true;
    else if (acc == "MS:1000522")
        a.encoding.bits = 64, a.encoding.integer = true;
    else if (acc == "MS:1000574")
        a.encoding.zlib = true;
    else if (acc == "MS:1000576")
        a.encoding.zlib = false;
    else if (acc == "MS:1002312")
        a.encoding.numpress = NumpressCodec::Linear;
    else if (acc == "MS:1002313")
        a.encoding.numpress = NumpressCodec::Pic;
    else if (acc == "MS:1002314")
        a.encoding.numpress = NumpressCodec::Slof;
    else if (acc == "MS:1002746")
        a.encoding.numpress = NumpressCodec::Linear, a.encoding.zlib = true;
    else if (acc == "MS:1002747")
        a.encoding.numpress = NumpressCodec::Pic, a.encoding.zlib = true;
    else if (acc == "MS:1002748")
        a.encoding.numpress = NumpressCodec::Slof, a.encoding.zlib = true;
    else if (acc == "MS:1000514")
        a.kind = ArrayKind::Mz;
    else if (acc == "MS:1000515")
        a.kind = ArrayKind::Intensity;
    else if (acc == "MS:1000595")
        a.kind = ArrayKind::Time, a.secondsPerUnit = SecondsPerUnit(p);
    else if (acc == "MS:1000520")
        a.encoding.unsupported = "16-bit float (MS:1000520)";
    else {
        std::string lower = p.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("compression") != std::string::npos) a.encoding.unsupported = p.name + " (" + acc + ")";
    }
}

// Chromatogram types that are mass-spectrometric (the ion current family); every other chromatogram is
// an analog channel (absorption, emission, pressure, flow rate, temperature and the like).
bool IsMsChromatogramType(const std::string& acc) {
    static const char* const kMs[] = {"MS:1000235", "MS:1000627", "MS:1000628", "MS:1000810",
                                      "MS:1001472", "MS:1001473", "MS:1001474"};
    return std::any_of(std::begin(kMs), std::end(kMs), [&](const char* k) { return acc == k; });
}

// What the scan table needs of one spectrum.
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

class MzmlFile final : public MappedDataFile {
public:
    MzmlFile(std::string path, std::unique_ptr<MappedFile> bytes, bool useIndex)
        : MappedDataFile(std::move(path), std::move(bytes)), useIndex_(useIndex) {
        Load();
    }

    void ReadSpectrum(size_t sampleIndex, size_t scanPosition, Spectrum& out) const override {
        const ScanInfo& scan = ScanAt(*this, sampleIndex, scanPosition);
        try {
            const size_t end = ReadArrays(
                scan.offset, "spectrum",
                [&](ArrayKind kind) -> std::vector<double>* {
                    return kind == ArrayKind::Mz ? &out.mz : kind == ArrayKind::Intensity ? &out.intensity : nullptr;
                },
                RequireSpectrumArrays);
            bytes_->Release(scan.offset, end);
            SortByMz(out);
        } catch (const FormatError& e) {
            throw DataError(path_ + ": spectrum '" + scan.id + "' at " + ByteText(scan.offset) + ": " + e.what());
        }
    }

    double IntensitySum(size_t sampleIndex, size_t scanPosition, Spectrum& scratch) const override {
        const ScanInfo& scan = ScanAt(*this, sampleIndex, scanPosition);
        try {
            const size_t end = ReadArrays(
                scan.offset, "spectrum",
                [&](ArrayKind kind) { return kind == ArrayKind::Intensity ? &scratch.intensity : nullptr; },
                RequireIntensityArray);
            bytes_->Release(scan.offset, end);
        } catch (const FormatError& e) {
            throw DataError(path_ + ": spectrum '" + scan.id + "' at " + ByteText(scan.offset) + ": " + e.what());
        }
        return std::accumulate(scratch.intensity.begin(), scratch.intensity.end(), 0.0);
    }

private:
    static constexpr int RequireSpectrumArrays = 1;
    static constexpr int RequireNothing = 0;
    // Both arrays present, as for a spectrum, but only the intensities decoded.
    static constexpr int RequireIntensityArray = 2;

    [[noreturn]] void Fail(const std::string& what) const { throw DataError(path_ + ": " + what); }

    void Load() {
        try {
            LoadHeader();
        } catch (const FormatError& e) {
            Fail(e.what());
        }
        SampleBuilder builder;
        size_t otherSpectra = 0;
        std::vector<SpectrumHead> heads;
        if (!useIndex_ || !LoadFromIndex(heads)) ScanSpectra(heads);
        for (SpectrumHead& h : heads) {
            if (!h.isMs) {
                ++otherSpectra;
                continue;
            }
            ScanInfo scan;
            scan.rtSeconds = h.rtSeconds;
            scan.offset = h.offset;
            scan.id = std::move(h.id);
            builder.Add(std::move(scan), h.kind);
        }
        std::string name = runId_.empty() ? sampleName_ : runId_;
        if (name.empty()) {
            name = ValidUtf8(Name());
            name = name.substr(0, name.find('.'));
        }
        Sample sample = builder.Finish(1, name);
        sample.otherSpectra = otherSpectra;
        LoadChromatograms(sample);
        samples_.push_back(std::move(sample));
        // Opening touched a page or more of every spectrum; spectra are read again only when asked for.
        bytes_->Release(0, text_.size());
    }

    // The document's start up to <spectrumList>: parameter groups, the run's id, the sample's name.
    void LoadHeader() {
        XmlScanner scanner(text_, 0);
        XmlTag tag;
        bool rootSeen = false;
        std::string groupId;
        while (scanner.Next(tag)) {
            if (!rootSeen) {
                if (tag.name != "mzML" && tag.name != "indexedmzML")
                    throw FormatError("not an mzML file: the document starts with <" + std::string(tag.name) + ">");
                rootSeen = true;
                indexedRoot_ = tag.name == "indexedmzML";
                continue;
            }
            if (tag.name == "referenceableParamGroup") {
                if (tag.closing)
                    groupId.clear();
                else {
                    groupId = tag.UnescapedAttribute("id").value_or("");
                    paramGroups_[groupId];
                    if (tag.selfClosing) groupId.clear();
                }
            } else if (tag.name == "cvParam" && !groupId.empty() && !tag.closing) {
                paramGroups_[groupId].push_back(ReadParam(tag));
            } else if (tag.name == "sample" && !tag.closing && sampleName_.empty()) {
                sampleName_ = tag.UnescapedAttribute("name").value_or("");
                if (sampleName_.empty()) sampleName_ = tag.UnescapedAttribute("id").value_or("");
            } else if (tag.name == "run" && !tag.closing) {
                runId_ = DecodeNcName(tag.UnescapedAttribute("id").value_or(""));
                runSeen_ = true;
            } else if (tag.name == "spectrumList" && !tag.closing) {
                uint64_t count = 0;
                auto countText = tag.Attribute("count");
                if (countText && !ParseUnsigned(*countText, count))
                    throw FormatError("spectrumList count '" + std::string(*countText) + "' is not a number");
                if (countText) declaredCount_ = count;
                spectrumListStart_ = tag.end;
                spectrumListSelfClosing_ = tag.selfClosing;
                spectrumListSeen_ = true;
                afterSpectra_ = tag.end;
                return;
            } else if ((tag.name == "chromatogramList" || tag.name == "run") && (tag.closing || tag.selfClosing) &&
                       runSeen_) {
                spectrumListStart_ = afterSpectra_ = tag.offset;
                return;  // a run without spectra
            } else if (tag.name == "chromatogramList" && runSeen_) {
                spectrumListStart_ = afterSpectra_ = tag.offset;
                return;
            }
        }
        if (!rootSeen) throw FormatError("not an mzML file: no XML element found");
        throw FormatError(runSeen_ ? "file ends inside <run> (truncated?)" : "no <run> element (truncated?)");
    }

    // Reads the spectrum at `offset` as far as the scan table needs it.
    SpectrumHead ParseHead(size_t offset) const {
        XmlScanner scanner(text_, offset);
        XmlTag tag;
        if (!scanner.Next(tag) || !OnlySpaceBetween(offset, tag.offset) || tag.name != "spectrum" || tag.closing)
            throw FormatError("no <spectrum> element at " + ByteText(offset));
        SpectrumHead h;
        h.offset = tag.offset;
        h.id = tag.UnescapedAttribute("id").value_or("");
        if (auto t = tag.Attribute("index")) {
            uint64_t n = 0;
            if (!ParseUnsigned(*t, n))
                throw FormatError("spectrum '" + h.id + "' has a bad index '" + std::string(*t) + "'");
            h.index = n;
        }
        if (tag.selfClosing) {
            h.stop = tag.end;
            h.ended = true;
        }
        int msLevel = 0;
        bool declaredMs = false, declaredOther = false, inWindow = false, windowDone = false;
        int skipDepth = 0;  // inside precursors and products, whose params describe other spectra
        auto apply = [&](const Param& p) {
            const std::string& acc = p.accession;
            if (skipDepth) return;
            if (inWindow) {
                if (windowDone) return;
                if (acc == "MS:1000501")
                    h.kind.scanWindowLow = ParseValue(p);
                else if (acc == "MS:1000500")
                    h.kind.scanWindowHigh = ParseValue(p);
                return;
            }
            if (acc == "MS:1000511") {
                double v = ParseValue(p);
                if (!(v >= 1 && v <= 100) || v != static_cast<int>(v))  // NaN fails before the cast
                    throw FormatError("ms level '" + p.value + "' is not a level");
                msLevel = static_cast<int>(v);
            } else if (acc == "MS:1000579") {
                declaredMs = true;
                if (!msLevel) msLevel = 1;
            } else if (acc == "MS:1000580" || acc == "MS:1000294" || acc == "MS:1000325" || acc == "MS:1000326") {
                declaredMs = true;
            } else if (acc == "MS:1000804" || acc == "MS:1000806" || acc == "MS:1000807") {
                declaredOther = true;
            } else if (acc == "MS:1000130") {
                h.kind.polarity = '+';
            } else if (acc == "MS:1000129") {
                h.kind.polarity = '-';
            } else if (acc == "MS:1000127") {
                h.kind.centroid = true;
            } else if (acc == "MS:1000128") {
                h.kind.centroid = false;
            } else if (acc == "MS:1000512") {
                if (h.kind.filter.empty()) h.kind.filter = p.value;
            } else if (acc == "MS:1000016" && !h.hasRt) {
                h.rtSeconds = ParseValue(p) * SecondsPerUnit(p);
                h.hasRt = true;
            }
        };
        while (!h.ended && scanner.Next(tag)) {
            if (tag.name == "binaryDataArrayList" && !tag.closing) {
                h.stop = tag.offset;
                break;
            }
            if (tag.name == "spectrum" && tag.closing) {
                h.stop = tag.end;
                h.ended = true;
                break;
            }
            if (tag.name == "spectrum") throw FormatError("<spectrum> inside <spectrum> at " + ByteText(tag.offset));
            if (tag.name == "precursorList" || tag.name == "productList") {
                if (!tag.selfClosing) skipDepth += tag.closing ? -1 : 1;
            } else if (tag.name == "scanWindow") {
                if (tag.closing)
                    windowDone = true, inWindow = false;
                else if (!tag.selfClosing)
                    inWindow = true;
            } else {
                ForEachParam(tag, paramGroups_, apply);
            }
        }
        if (!h.stop) throw FormatError("spectrum '" + h.id + "' is cut off (file truncated?)");
        h.isMs = msLevel > 0 || (declaredMs && !declaredOther);
        if (h.isMs) {
            if (!msLevel) throw FormatError("spectrum '" + h.id + "' is a mass spectrum without an ms level");
            if (!h.hasRt) throw FormatError("spectrum '" + h.id + "' has no scan start time");
            h.kind.msLevel = msLevel;
        }
        return h;
    }

    // Parses the head of each entry's spectrum into `heads`, or says in `problems` why it cannot be taken.
    // Each worker lets the pages of what it parsed go (MappedFile::Release): the heads are spread over the
    // whole file, and the kernel maps more than the page it was asked for.
    void ParseHeadsInParallel(const std::vector<std::pair<std::string, uint64_t>>& entries,
                              std::vector<SpectrumHead>& heads, std::vector<std::string>& problems) const {
        constexpr size_t kChunk = 16;
        const size_t count = heads.size();
        std::atomic<size_t> next{0};
        std::mutex errorMutex;
        std::exception_ptr error;
        auto work = [&] {
            try {
                for (;;) {
                    const size_t begin = next.fetch_add(kChunk);
                    if (begin >= count) return;
                    const size_t end = std::min(count, begin + kChunk);
                    for (size_t i = begin; i < end; ++i) {
                        try {
                            SpectrumHead h = ParseHead(entries[i].second);
                            if (h.id != entries[i].first)
                                problems[i] = "points at spectrum '" + h.id + "'";
                            else if (h.index && *h.index != i)
                                problems[i] = "is listed as spectrum " + std::to_string(i) + " but has index " +
                                              std::to_string(*h.index) + ", so the index leaves spectra out";
                            else
                                heads[i] = std::move(h);
                        } catch (const FormatError& e) {
                            problems[i] = "points at no readable spectrum (" + std::string(e.what()) + ")";
                        }
                    }
                    bytes_->Release(entries[begin].second, entries[end - 1].second);
                }
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
                next = count;
            }
        };
        // Threads pay off only for files of some size.
        const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), (count + 255) / 256);
        {
            std::vector<std::jthread> workers;
            for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
            work();
        }  // joined here
        if (error) std::rethrow_exception(error);
    }

    // Builds the table from the file's index. False (with a note on standard error) when there is no
    // index or it does not match the file, so the caller scans instead.
    bool LoadFromIndex(std::vector<SpectrumHead>& heads) {
        std::vector<std::pair<std::string, uint64_t>> entries;
        try {
            if (!ReadIndex(entries)) return false;
        } catch (const FormatError& e) {
            Note() << path_ << ": unreadable index (" << e.what() << "); rebuilding it by scanning\n";
            return false;
        }
        heads.clear();
        // Offsets are checked in index order first, so only offsets inside the list reach the parser.
        size_t usable = entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint64_t offset = entries[i].second;
            if (offset < spectrumListStart_ || offset >= text_.size() || (i > 0 && offset <= entries[i - 1].second)) {
                usable = i;
                break;
            }
        }
        // The heads are parsed on all cores, each entry on its own; the first problem in index order is the
        // one reported, as a walk in order would find it.
        std::vector<SpectrumHead> parsed(usable);
        std::vector<std::string> problems(usable);
        ParseHeadsInParallel(entries, parsed, problems);
        for (size_t i = 0; i <= usable && i < entries.size(); ++i) {
            const std::string problem =
                i == usable ? std::string("points outside the spectrum list or backwards") : std::move(problems[i]);
            if (!problem.empty()) {
                Note() << path_ << ": the spectrum index does not match the file (entry '" << entries[i].first
                       << "' at byte " << entries[i].second << " " << problem << "); rebuilding it by scanning\n";
                heads.clear();
                return false;
            }
        }
        heads = std::move(parsed);
        // The last indexed spectrum must be the last of the list (and an empty index needs an empty list),
        // or the index left spectra out.
        if (spectrumListSeen_ && !spectrumListSelfClosing_) {
            size_t end = spectrumListStart_;
            if (!heads.empty()) {
                const SpectrumHead& h = heads.back();
                try {
                    end = EndOfSpectrum(h);
                } catch (const FormatError& e) {
                    Fail(e.what());
                }
            }
            XmlScanner scanner(text_, end);
            XmlTag tag;
            bool closed = false;
            try {
                closed = scanner.Next(tag) && tag.name == "spectrumList" && tag.closing;
            } catch (const FormatError&) {
            }
            if (!closed) {
                Note() << path_ << ": the spectrum index does not list every spectrum; rebuilding it by scanning\n";
                heads.clear();
                return false;
            }
            afterSpectra_ = tag.end;
        }
        NoteCount(heads.size());
        return true;
    }

    // Reads <indexList> through <indexListOffset>. False when the file has none.
    bool ReadIndex(std::vector<std::pair<std::string, uint64_t>>& entries) const {
        const size_t tailStart = text_.size() > 4096 ? text_.size() - 4096 : 0;
        const std::optional<size_t> at = LastStartTag(text_, "indexListOffset", tailStart);
        if (!at) {
            if (indexedRoot_)
                Note() << path_
                       << ": indexed mzML without a readable index offset (truncated?); rebuilding the "
                          "index by scanning\n";
            return false;
        }
        XmlScanner scanner(text_, *at);
        XmlTag tag;
        if (!scanner.Next(tag) || tag.name != "indexListOffset" || tag.selfClosing)
            throw FormatError("malformed <indexListOffset>");
        uint64_t indexOffset = 0;
        std::string_view number = scanner.Text();
        if (!ParseUnsigned(number, indexOffset))
            throw FormatError("indexListOffset '" + std::string(number) + "' is not a number");
        scanner = XmlScanner(text_, std::min<uint64_t>(indexOffset, text_.size()));
        if (!scanner.Next(tag) || !OnlySpaceBetween(indexOffset, tag.offset) || tag.name != "indexList" || tag.closing)
            throw FormatError("indexListOffset " + std::string(number) + " does not point at <indexList>");
        bool inSpectra = false;
        std::string id;
        while (scanner.Next(tag)) {
            if (tag.name == "indexList" && tag.closing) return true;
            if (tag.name == "index") {
                inSpectra = !tag.closing && tag.Attribute("name").value_or("") == "spectrum";
            } else if (tag.name == "offset" && !tag.closing && inSpectra) {
                id = tag.UnescapedAttribute("idRef").value_or("");
                std::string_view value = scanner.Text();
                uint64_t offset = 0;
                if (!ParseUnsigned(value, offset))
                    throw FormatError("index offset '" + std::string(value) + "' of '" + id + "' is not a number");
                entries.emplace_back(id, offset);
            }
        }
        throw FormatError("<indexList> is not closed");
    }

    // The forward scan over <spectrumList>.
    void ScanSpectra(std::vector<SpectrumHead>& heads) {
        heads.clear();
        afterSpectra_ = spectrumListStart_;
        if (!spectrumListSeen_ || spectrumListSelfClosing_) return;
        XmlScanner scanner(text_, spectrumListStart_);
        XmlTag tag;
        constexpr size_t kReleaseBytes = 16 << 20;
        size_t released = spectrumListStart_;
        try {
            for (;;) {
                if (!scanner.Next(tag)) throw FormatError("spectrum list is not closed (file truncated?)");
                if (tag.name == "spectrumList" && tag.closing) {
                    afterSpectra_ = tag.end;
                    break;
                }
                if (tag.name != "spectrum" || tag.closing)
                    throw FormatError("unexpected <" + std::string(tag.closing ? "/" : "") + std::string(tag.name) +
                                      "> in the spectrum list at " + ByteText(tag.offset));
                SpectrumHead h = ParseHead(tag.offset);
                const size_t next = EndOfSpectrum(h);
                heads.push_back(std::move(h));
                // The scan reads every byte; what lies behind it is not needed again while opening.
                if (next - released > kReleaseBytes) {
                    bytes_->Release(released, next);
                    released = next;
                }
                scanner = XmlScanner(text_, next);
            }
        } catch (const FormatError& e) {
            Fail(e.what());
        }
        NoteCount(heads.size());
    }

    // A count attribute that disagrees with the spectra present is common in processed files (writers
    // that drop spectra keep the original count); the spectra themselves are complete, so it is a note.
    void NoteCount(size_t found) const {
        if (declaredCount_ && *declaredCount_ != found)
            Note() << path_ << ": spectrumList declares " << *declaredCount_ << " spectra but holds " << found << "\n";
    }

    // Just past the spectrum's end tag, found by walking its tags, so that an end tag with blanks
    // (`</spectrum >`) or one inside a comment is read as the XML it is.
    size_t EndOfSpectrum(const SpectrumHead& h) const {
        if (h.ended) return h.stop;
        XmlScanner scanner(text_, h.stop);
        XmlTag tag;
        while (scanner.Next(tag))
            if (tag.name == "spectrum") {
                if (tag.closing) return tag.end;
                throw FormatError("<spectrum> inside <spectrum> at " + ByteText(tag.offset));
            }
        throw FormatError("spectrum '" + h.id + "' is cut off (file truncated?)");
    }

    bool OnlySpaceBetween(size_t from, size_t to) const {
        if (to < from) return false;
        for (size_t i = from; i < to; ++i)
            if (text_[i] != ' ' && text_[i] != '\n' && text_[i] != '\r' && text_[i] != '\t') return false;
        return true;
    }

    // Walks one <spectrum> or <chromatogram> element from `offset`, decoding each array whose kind `target`
    // maps to a buffer. Returns the offset just past its closing tag.
    template <typename Target>
    size_t ReadArrays(size_t offset, std::string_view element, Target&& target, int require,
                      std::vector<Param>* elementParams = nullptr, double* timeSecondsPerUnit = nullptr,
                      std::string* valueUnit = nullptr) const {
        XmlScanner scanner(text_, offset);
        XmlTag tag;
        if (!scanner.Next(tag) || tag.offset != offset || tag.name != element || tag.closing)
            throw FormatError("no <" + std::string(element) + "> element there");
        uint64_t defaultLength = 0;
        auto lengthText = tag.Attribute("defaultArrayLength");
        if (!lengthText || !ParseUnsigned(*lengthText, defaultLength))
            throw FormatError("missing or bad defaultArrayLength");
        if (tag.selfClosing) {
            if (require == RequireSpectrumArrays) {
                if (defaultLength != 0) throw FormatError("no m/z array");
                target(ArrayKind::Mz)->clear(), target(ArrayKind::Intensity)->clear();
            }
            return tag.end;
        }
        std::optional<ArrayState> array;
        int arrayNumber = 0;
        bool sawMz = false, sawIntensity = false, inArrays = false;
        std::vector<double>* mzOut = nullptr;
        std::vector<double>* intensityOut = nullptr;
        while (scanner.Next(tag)) {
            if (tag.name == element && tag.closing) {
                if (array) throw FormatError("binary data array not closed");
                if (require == RequireSpectrumArrays) {
                    mzOut = target(ArrayKind::Mz);
                    intensityOut = target(ArrayKind::Intensity);
                    if (!sawMz && !sawIntensity && defaultLength == 0) {
                        mzOut->clear(), intensityOut->clear();
                    } else if (!sawMz || !sawIntensity) {
                        throw FormatError(std::string("no ") + (sawMz ? "intensity" : "m/z") + " array");
                    } else if (mzOut->size() != intensityOut->size()) {
                        throw FormatError("m/z and intensity arrays differ in length");
                    }
                } else if (require == RequireIntensityArray) {
                    if (!sawMz && !sawIntensity && defaultLength == 0)
                        target(ArrayKind::Intensity)->clear();
                    else if (!sawMz || !sawIntensity)
                        throw FormatError(std::string("no ") + (sawMz ? "intensity" : "m/z") + " array");
                }
                return tag.end;
            }
            if (tag.name == "binaryDataArrayList") {
                inArrays = !tag.closing;
                continue;
            }
            if (tag.name == "binaryDataArray") {
                if (!tag.closing) {
                    ++arrayNumber;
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
                std::vector<double>* out = target(array->kind);
                if (array->kind == ArrayKind::Mz) {
                    if (sawMz) throw FormatError("two m/z arrays");
                    sawMz = true;
                } else if (array->kind == ArrayKind::Intensity) {
                    if (sawIntensity) throw FormatError("two intensity arrays");
                    sawIntensity = true;
                }
                if (out) {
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
                        std::string what = e.what();
                        if (what.find(", expected ") != std::string::npos && !array->arrayLength)
                            what += " (defaultArrayLength " + std::to_string(defaultLength) + ")";
                        throw FormatError(where() + what);
                    }
                    if (array->kind == ArrayKind::Time && timeSecondsPerUnit)
                        *timeSecondsPerUnit = array->secondsPerUnit;
                    if (array->kind != ArrayKind::Time && valueUnit && valueUnit->empty()) *valueUnit = array->unitName;
                }
                array.reset();
                continue;
            }
            if (tag.name == "binary" && !tag.closing) {
                if (!array) throw FormatError("<binary> outside a binary data array");
                array->sawBinary = true;
                if (tag.selfClosing) continue;
                array->text = scanner.Text();
                if (!scanner.Next(tag) || tag.name != "binary" || !tag.closing)
                    throw FormatError("<binary> not closed");
                continue;
            }
            if (array) {
                ForEachParam(tag, paramGroups_, [&](const Param& p) { ApplyArrayParam(p, *array); });
            } else if (elementParams && !inArrays && tag.name == "cvParam" && !tag.closing) {
                elementParams->push_back(ReadParam(tag));
            } else if (elementParams && !inArrays && tag.name == "referenceableParamGroupRef") {
                ForEachParam(tag, paramGroups_, [&](const Param& p) { elementParams->push_back(p); });
            }
        }
        throw FormatError("<" + std::string(element) + "> is cut off (file truncated?)");
    }

    // Reads the TIC and the analog channels of the chromatogram list that follows the spectrum list.
    void LoadChromatograms(Sample& sample) {
        XmlScanner scanner(text_, afterSpectra_);
        XmlTag tag;
        try {
            bool found = false;
            while (!found && scanner.Next(tag)) {
                if (tag.name == "run" && tag.closing) return;
                found = tag.name == "chromatogramList" && !tag.closing;
            }
            if (!found || tag.selfClosing) return;
        } catch (const FormatError& e) {
            Note() << path_ << ": no chromatograms read: " << e.what() << " (file truncated?)\n";
            return;
        }
        size_t position = 0;
        try {
            for (;;) {
                if (!scanner.Next(tag)) throw FormatError("chromatogram list is not closed (file truncated?)");
                if (tag.name == "chromatogramList" && tag.closing) return;
                if (tag.name != "chromatogram" || tag.closing)
                    throw FormatError("unexpected <" + std::string(tag.name) + "> in the chromatogram list at " +
                                      ByteText(tag.offset));
                position = tag.offset;
                std::string id = tag.UnescapedAttribute("id").value_or("");
                std::vector<Param> params;
                std::vector<double> times, values, other;
                double secondsPerUnit = 0;
                std::string unit;
                bool sawIntensity = false, sawOther = false;
                size_t end = 0;
                try {
                    end = ReadArrays(
                        position, "chromatogram",
                        [&](ArrayKind kind) -> std::vector<double>* {
                            if (kind == ArrayKind::Time) return &times;
                            if (kind == ArrayKind::Intensity) return sawIntensity = true, &values;
                            if (!sawOther) return sawOther = true, &other;
                            return nullptr;
                        },
                        RequireNothing, &params, &secondsPerUnit, &unit);
                } catch (const FormatError& e) {
                    throw FormatError("chromatogram '" + id + "' at " + ByteText(position) + ": " + e.what());
                }
                scanner = XmlScanner(text_, end);
                std::string type;
                for (const Param& p : params)
                    if (type.empty() && p.name.find("chromatogram") != std::string::npos) type = p.accession;
                if (!sawIntensity) values = std::move(other);
                if (secondsPerUnit == 0 || values.size() != times.size()) {
                    Note() << path_ << ": chromatogram '" << id << "' has no time array or no value array of the "
                           << "same length; left out\n";
                    continue;
                }
                for (double& t : times) t = t * secondsPerUnit / 60;
                if (type == "MS:1000235") {
                    if (!sample.storedTic) sample.storedTic = Chromatogram{std::move(times), std::move(values)};
                } else if (!IsMsChromatogramType(type)) {
                    sample.channels.push_back(AnalogChannel{id, std::move(times), std::move(values), std::move(unit)});
                }
            }
        } catch (const FormatError& e) {
            Fail(e.what());
        }
    }

    bool useIndex_ = true;
    ParamGroups paramGroups_;
    std::string runId_, sampleName_;
    bool indexedRoot_ = false, runSeen_ = false, spectrumListSeen_ = false, spectrumListSelfClosing_ = false;
    std::optional<uint64_t> declaredCount_;
    size_t spectrumListStart_ = 0;
    size_t afterSpectra_ = 0;  // just past </spectrumList>, or where a run without spectra goes on
};

}  // namespace

std::shared_ptr<DataFile> OpenMzml(const std::string& path, std::unique_ptr<MappedFile> bytes, bool useIndex) {
    return std::make_shared<MzmlFile>(path, std::move(bytes), useIndex);
}

}  // namespace halvorin::data
