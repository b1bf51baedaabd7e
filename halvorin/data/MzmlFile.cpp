/*
 * Opens an mzML document as one sample and decodes a spectrum's arrays only when they are asked
 * for. Opening has a fixed order: the header yields the parameter groups and the start of the
 * spectrum list, the scan table comes from the file's index or from a forward scan, and the
 * chromatograms are read from where that list ends. Heads and arrays refer to parameter groups by
 * id, so the header must be read before either. Later reads find their spectrum through the byte
 * offset kept for each scan, and format errors are rethrown with the file's path.
 */
#include "halvorin/data/MzmlFile.h"

#include <algorithm>
#include <numeric>

#include "halvorin/data/CopyBuffer.h"
#include "halvorin/data/Cv.h"
#include "halvorin/data/FormatError.h"
#include "halvorin/data/MappedDataFile.h"
#include "halvorin/data/MzmlArrays.h"
#include "halvorin/data/MzmlIndex.h"
#include "halvorin/data/MzmlSpectrumHead.h"
#include "halvorin/data/SampleBuilder.h"
#include "halvorin/data/SortSpectrum.h"
#include "halvorin/data/XmlScanner.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::data {
namespace {

// Undoes the _xHHHH_ escapes writers use to make a name a valid XML id ("_x0031_71103" is "171103").
std::string DecodeNcName(const std::string& id) {
    std::string out;
    for (size_t i = 0; i < id.size(); ++i) {
        // An escape is seven characters long, so the length test must come before id[i + 6] and
        // the four digits are touched. In "_x0031_71103" the digits give 0x31, which is '1'; i
        // goes from 0 to 6, the loop's own step makes it 7, and "71103" is copied as it stands.
        if (id.compare(i, 2, "_x") == 0 && i + 7 <= id.size() && id[i + 6] == '_' &&
            std::all_of(id.begin() + i + 2, id.begin() + i + 6, [](unsigned char c) { return std::isxdigit(c); })) {
            unsigned code = std::stoul(id.substr(i + 2, 4), nullptr, 16);
            // One char is appended, so only ASCII codes are decoded. "_x00E9_" stays as written,
            // and so does "_x0000_", which would put a NUL into the name.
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

// Chromatogram types that are mass-spectrometric (the ion current family); every other chromatogram is
// an analog channel (absorption, emission, pressure, flow rate, temperature and the like).
bool IsMsChromatogramType(const std::string& acc) {
    static constexpr std::string_view kMs[] = {cv::kTotalIonCurrentChromatogram,
                                               cv::kSelectedIonCurrentChromatogram,
                                               cv::kBasePeakChromatogram,
                                               cv::kIonCurrentChromatogram,
                                               cv::kSelectedIonMonitoringChromatogram,
                                               cv::kSelectedReactionMonitoringChromatogram,
                                               cv::kConsecutiveReactionMonitoringChromatogram};
    return std::find(std::begin(kMs), std::end(kMs), acc) != std::end(kMs);
}

// Load runs in the constructor and throws on failure, so a constructed object has its sample in
// place. The read methods are const and leave the scan table and the parameter groups as loading
// left them.
class MzmlFile final : public MappedDataFile {
public:
    MzmlFile(std::string path, std::unique_ptr<MappedFile> bytes, bool useIndex)
        : MappedDataFile(std::move(path), std::move(bytes)), useIndex_(useIndex) {
        Load();
    }

    void ReadSpectrum(size_t sampleIndex, size_t scanPosition, Spectrum& out) const override {
        const ScanInfo& scan = ScanAt(*this, sampleIndex, scanPosition);
        try {
            // Parameter groups are passed again here because a spectrum's arrays may describe
            // themselves through a group reference.
            ReadScan(sampleIndex, scanPosition, [&](std::string_view text, size_t offset) {
                return ReadArrays(text, offset, "spectrum", paramGroups_, {&out.mz, &out.intensity},
                                  ArraysRequired::Spectrum);
            });
            SortByMz(out);
        } catch (const FormatError& e) {
            // Asked before the format error is passed on: when this throws, its error replaces the
            // parse error, which would only be a symptom of the missing bytes.
            ThrowIfCutShort(DataFault::Item::Spectrum, scan.id, scan.offset);
            throw InFile(path_, Within(e, DataFault::Item::Spectrum, scan.id, scan.offset));
        }
        // Also asked when parsing raised nothing, so that values read from a file cut short are
        // not handed out as complete.
        ThrowIfCutShort(DataFault::Item::Spectrum, scan.id, scan.offset);
    }

    double IntensitySum(size_t sampleIndex, size_t scanPosition, Spectrum& scratch) const override {
        const ScanInfo& scan = ScanAt(*this, sampleIndex, scanPosition);
        try {
            ReadScan(sampleIndex, scanPosition, [&](std::string_view text, size_t offset) {
                ArrayOutputs outputs;
                // Only the intensity output is bound. scratch.mz keeps whatever the caller left in
                // it, so scratch is not a matching pair of arrays afterwards. No sort is needed
                // for a sum.
                outputs.intensity = &scratch.intensity;
                return ReadArrays(text, offset, "spectrum", paramGroups_, outputs, ArraysRequired::Intensity);
            });
        } catch (const FormatError& e) {
            ThrowIfCutShort(DataFault::Item::Spectrum, scan.id, scan.offset);
            throw InFile(path_, Within(e, DataFault::Item::Spectrum, scan.id, scan.offset));
        }
        ThrowIfCutShort(DataFault::Item::Spectrum, scan.id, scan.offset);
        // The 0.0 makes the sum run in double; an integer 0 would truncate after every addition. A
        // spectrum without peaks gives 0.
        return std::accumulate(scratch.intensity.begin(), scratch.intensity.end(), 0.0);
    }

private:
    // Spectra up to this size are read from a copy of their bytes.
    static constexpr size_t MaxCopyBytes = size_t{4} << 20;

    // Runs `parse(text, offset)`, which reads one spectrum and returns where it ended, on a copy of the
    // scan's bytes read from the open file (up to the next scan's start), and on the mapping when the copy
    // does not hold the spectrum or cannot be parsed: the values are the same either way, and an error is
    // always the mapping's. A copy costs less than mapping each page, letting it go and interrupting the other
    // cores to do so.
    template <class Parse>
    void ReadScan(size_t sampleIndex, size_t scanPosition, Parse parse) const {
        // `parse` may run twice for one spectrum, first on the copy and then on the mapping, so it
        // must not depend on what a failed first run left in its outputs.
        const std::vector<ScanInfo>& scans = samples_[sampleIndex].scans;
        const uint64_t offset = scans[scanPosition].offset;
        // The table holds mass spectra only, so the range up to the next scan may also cover
        // spectra that were left out of it. For the last scan it runs to the end of the text,
        // chromatograms and index included, so a small last spectrum can still exceed the copy
        // limit and be read from the mapping.
        const uint64_t next = scanPosition + 1 < scans.size() ? scans[scanPosition + 1].offset : text_.size();
        // Testing next > offset first keeps the unsigned subtraction from wrapping. Offsets 1000
        // and 9000 give a copy of 8000 bytes; a gap above 4194304 bytes goes to the mapping.
        if (bytes_->CopiesCheaply() && next > offset && next - offset <= MaxCopyBytes) {
            const auto length = static_cast<size_t>(next - offset);
            CopyBuffer copy(length);
            const size_t got = bytes_->CopyOut(static_cast<size_t>(offset), {copy.Data(), length});
            try {
                // The copy begins at the spectrum itself, hence offset 0. The view covers only the
                // bytes actually copied, which may be fewer than were asked for.
                parse(std::string_view(copy.Data(), got), 0);
                return;
            } catch (const FormatError&) {
                // parsed again below, where the error, if any, names the mapping's offsets
            }
        }
        // The returned end bounds the release to what was parsed. If the parse throws, nothing is
        // released here.
        const size_t end = parse(text_, static_cast<size_t>(offset));
        bytes_->Release(static_cast<size_t>(offset), end);
    }

    void Load() {
        std::vector<SpectrumHead> heads;
        try {
            LoadHeader();
            std::optional<IndexedTable> indexed;
            if (useIndex_) {
                std::string why;
                // A mismatch comes back as nullopt and leads to the forward scan. A FormatError
                // from here goes straight to the catch below instead: it means the last indexed
                // spectrum is cut off, and a scan would run into the same place.
                indexed = TableFromIndex(*bytes_, text_, paramGroups_, list_, indexedRoot_, why);
                if (!why.empty()) Note() << path_ << ": " << why;
            }
            if (indexed) {
                heads = std::move(indexed->heads);
                // Unset when the list is absent or self-closing; the position LoadHeader stored
                // then stays in force.
                if (indexed->afterSpectra) afterSpectra_ = *indexed->afterSpectra;
                // Counts every head, before the non-MS ones are set aside below, because the
                // declared count covers all spectra.
                NoteCount(heads.size());
            } else {
                ScanSpectra(heads);
            }
        } catch (const FormatError& e) {
            ThrowIfCutShort();
            throw InFile(path_, e);
        }
        SampleBuilder builder;
        size_t otherSpectra = 0;
        for (SpectrumHead& h : heads) {
            // Spectra from other detectors are counted but get no scan entry, so a scan position
            // need not equal the spectrum's index in the file.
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
        // The run id wins over the sample name, and the file's own name is the last resort, cut at
        // its first dot: "plate.01.mzML" gives "plate". Without a dot, find returns npos and the
        // whole name is kept.
        std::string name = runId_.empty() ? sampleName_ : runId_;
        if (name.empty()) {
            name = util::ValidUtf8(Name());
            name = name.substr(0, name.find('.'));
        }
        Sample sample = builder.Finish(1, name);
        sample.otherSpectra = otherSpectra;
        // Relies on afterSpectra_, which has its final value only once the scan table is built.
        LoadChromatograms(sample);
        samples_.push_back(std::move(sample));
        // What opening read in the mapping (the header, the chromatograms, any head not read from a copy) is
        // not needed again: spectra are read when asked for.
        bytes_->Release(0, text_.size());
        ThrowIfCutShort();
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
                    // Creates the entry even if no param follows. A reference to an empty group
                    // then resolves to no params, where ForEachParam would otherwise throw for an
                    // unknown group.
                    paramGroups_[groupId];
                    // A self-closing group has no closing tag to clear groupId, and later cvParams
                    // would be added to it.
                    if (tag.selfClosing) groupId.clear();
                }
            } else if (tag.name == "cvParam" && !groupId.empty() && !tag.closing) {
                // A non-empty groupId means the scanner is inside a group; cvParams elsewhere in
                // the header are passed over.
                paramGroups_[groupId].push_back(ReadParam(tag));
            } else if (tag.name == "sample" && !tag.closing && sampleName_.empty()) {
                // The first sample that yields a name is kept, with its id standing in for a
                // missing name.
                sampleName_ = tag.UnescapedAttribute("name").value_or("");
                if (sampleName_.empty()) sampleName_ = tag.UnescapedAttribute("id").value_or("");
            } else if (tag.name == "run" && !tag.closing) {
                runId_ = DecodeNcName(tag.UnescapedAttribute("id").value_or(""));
                runSeen_ = true;
            } else if (tag.name == "spectrumList" && !tag.closing) {
                uint64_t count = 0;
                auto countText = tag.Attribute("count");
                // A missing count is accepted and merely disables the comparison in NoteCount; a
                // count that is present but not a number is an error.
                if (countText && !ParseUnsigned(*countText, count))
                    throw FormatError("spectrumList count '" + std::string(*countText) + "' is not a number",
                                      tag.offset);
                if (countText) declaredCount_ = count;
                list_ = {tag.end, true, tag.selfClosing};
                // Already right for a self-closing list. For a list with content, the index or the
                // forward scan moves it past the closing tag.
                afterSpectra_ = tag.end;
                return;
            } else if ((tag.name == "chromatogramList" || tag.name == "run") && (tag.closing || tag.selfClosing) &&
                       runSeen_) {
                // The tag's own offset is stored, not its end, so LoadChromatograms meets the same
                // tag again and stops there. list_.seen stays false, which makes ScanSpectra
                // return an empty table.
                list_.start = afterSpectra_ = tag.offset;
                return;  // a run without spectra
            } else if (tag.name == "chromatogramList" && runSeen_) {
                // Chromatograms without a spectrum list before them: the stored offset lets
                // LoadChromatograms find this opening tag again.
                list_.start = afterSpectra_ = tag.offset;
                return;
            }
        }
        if (!rootSeen) throw FormatError("not an mzML file: no XML element found");
        throw FormatError(runSeen_ ? "file ends inside <run> (truncated?)" : "no <run> element (truncated?)");
    }

    // The forward scan over <spectrumList>.
    void ScanSpectra(std::vector<SpectrumHead>& heads) {
        heads.clear();
        afterSpectra_ = list_.start;
        if (!list_.seen || list_.selfClosing) return;
        XmlScanner scanner(text_, list_.start);
        XmlTag tag;
        // Pages are let go in steps of more than 16 MiB rather than after each spectrum. What
        // remains after the last step is covered by the release at the end of Load.
        constexpr size_t kReleaseBytes = 16 << 20;
        size_t released = list_.start;
        for (;;) {
            if (!scanner.Next(tag)) throw FormatError("spectrum list is not closed (file truncated?)");
            if (tag.name == "spectrumList" && tag.closing) {
                afterSpectra_ = tag.end;
                break;
            }
            // Each pass starts just past a complete spectrum, so tags nested in a spectrum do not
            // show up here and any other element is a fault.
            if (tag.name != "spectrum" || tag.closing)
                throw FormatError("unexpected <" + std::string(tag.closing ? "/" : "") + std::string(tag.name) +
                                      "> in the spectrum list",
                                  tag.offset);
            SpectrumHead h = ParseSpectrumHead(text_, tag.offset, paramGroups_);
            // Must come before the move below, since it reads the head's stop position.
            const size_t next = EndOfSpectrum(text_, h);
            heads.push_back(std::move(h));
            // The scan reads every byte; what lies behind it is not needed again while opening.
            if (next - released > kReleaseBytes) {
                bytes_->Release(released, next);
                released = next;
            }
            // The old scanner still stands just behind the <spectrum> start tag and would next
            // return the spectrum's children, which the check above rejects.
            scanner = XmlScanner(text_, next);
        }
        NoteCount(heads.size());
    }

    // A count attribute that disagrees with the spectra present is common in processed files (writers
    // that drop spectra keep the original count); the spectra themselves are complete, so it is a note.
    void NoteCount(size_t found) const {
        // With count="500" and 498 spectra found, a note is written and opening goes on. Without a
        // count there is nothing to compare.
        if (declaredCount_ && *declaredCount_ != found)
            Note() << path_ << ": spectrumList declares " << *declaredCount_ << " spectra but holds " << found;
    }

    // Reads the TIC and the analog channels of the chromatogram list that follows the spectrum list.
    void LoadChromatograms(Sample& sample) {
        XmlScanner scanner(text_, afterSpectra_);
        XmlTag tag;
        // Trouble before the chromatogram list is reached costs only the chromatograms and is
        // noted. Trouble inside the list, in the second try block, fails the opening.
        try {
            bool found = false;
            // `found` is tested before the scanner advances, so `tag` still holds the list's start
            // tag for the selfClosing test after the loop.
            while (!found && scanner.Next(tag)) {
                if (tag.name == "run" && tag.closing) return;
                found = tag.name == "chromatogramList" && !tag.closing;
            }
            if (!found || tag.selfClosing) return;
        } catch (const FormatError& e) {
            Note() << path_ << ": no chromatograms read: " << e.what() << " (file truncated?)";
            return;
        }
        try {
            for (;;) {
                if (!scanner.Next(tag)) throw FormatError("chromatogram list is not closed (file truncated?)");
                if (tag.name == "chromatogramList" && tag.closing) return;
                if (tag.name != "chromatogram" || tag.closing)
                    throw FormatError("unexpected <" + std::string(tag.name) + "> in the chromatogram list",
                                      tag.offset);
                const size_t position = tag.offset;
                std::string id = tag.UnescapedAttribute("id").value_or("");
                std::vector<double> times, values, other;
                ElementDetails details;
                size_t end = 0;
                try {
                    // Missing arrays are not an error here. Analog channels may carry their values
                    // in an array that is not an intensity array, so the first such array is
                    // collected as well and used if no intensity was seen.
                    ArrayOutputs outputs;
                    outputs.time = &times;
                    outputs.intensity = &values;
                    outputs.firstOther = &other;
                    end = ReadArrays(text_, position, "chromatogram", paramGroups_, outputs, ArraysRequired::Nothing,
                                     &details);
                } catch (const FormatError& e) {
                    throw Within(e, DataFault::Item::Chromatogram, id, position);
                }
                scanner = XmlScanner(text_, end);
                std::string type;
                // The first param whose name contains "chromatogram" sets the type. If none does,
                // the type stays empty and the chromatogram is treated as an analog channel.
                for (const Param& p : details.params)
                    if (type.empty() && p.name.find("chromatogram") != std::string::npos) type = p.accession;
                if (!details.sawIntensity) values = std::move(other);
                if (details.timeSecondsPerUnit == 0 || values.size() != times.size()) {
                    Note() << path_ << ": chromatogram '" << id << "' has no time array or no value array of the "
                           << "same length; left out";
                    // The scanner was already moved past this chromatogram, so skipping it cannot
                    // read it twice.
                    continue;
                }
                // Times end up in minutes: 120 in seconds becomes 120 * 1 / 60 = 2, and 2 in
                // minutes becomes 2 * 60 / 60 = 2.
                for (double& t : times) t = t * details.timeSecondsPerUnit / 60;
                // The first total ion current is stored and later ones are dropped. The other ion
                // current types match neither branch and are not kept.
                if (type == cv::kTotalIonCurrentChromatogram) {
                    if (!sample.storedTic) sample.storedTic = Chromatogram{std::move(times), std::move(values)};
                } else if (!IsMsChromatogramType(type)) {
                    sample.channels.push_back(
                        AnalogChannel{id, std::move(times), std::move(values), std::move(details.valueUnit)});
                }
            }
        } catch (const FormatError& e) {
            ThrowIfCutShort();
            throw InFile(path_, e);
        }
    }

    bool useIndex_ = true;
    // Needed for as long as the file is open, since arrays are decoded on demand and may refer to
    // these groups.
    ParamGroups paramGroups_;
    std::string runId_, sampleName_;
    // indexedRoot_ only decides whether a missing index is worth a note. runSeen_ is kept apart
    // from runId_ because a run may have no id.
    bool indexedRoot_ = false, runSeen_ = false;
    SpectrumListPlace list_;
    // Empty when the attribute is missing, which keeps that case distinct from a declared count of
    // 0.
    std::optional<uint64_t> declaredCount_;
    size_t afterSpectra_ = 0;  // just past </spectrumList>, or where a run without spectra goes on
};

}  // namespace

// The document is read during this call, so format errors surface here; the returned file takes
// over the bytes.
std::shared_ptr<DataFile> OpenMzml(const std::string& path, std::unique_ptr<MappedFile> bytes, bool useIndex) {
    return std::make_shared<MzmlFile>(path, std::move(bytes), useIndex);
}

}  // namespace halvorin::data
