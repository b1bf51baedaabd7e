#include "halvorin/data/MzmlIndex.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "halvorin/data/FormatError.h"
#include "halvorin/data/ParallelChunks.h"
#include "halvorin/util/Cores.h"

namespace halvorin::data {
namespace {

using Entries = std::vector<std::pair<std::string, uint64_t>>;

// Most spectrum heads end within this many bytes of their start (a few hundred bytes to 4.5 KB in the
// files seen).
constexpr size_t HeadCopyBytes = 8192;

// The head at `offset` parsed from a copy of the bytes there, when it ends within the copy. Nothing when it
// does not, or when it cannot be read: the caller then parses it in the mapping, so every result and every error
// are the mapping's. Every tag the parser takes ends within the copy, and it stops at the head's end.
std::optional<SpectrumHead> HeadFromCopy(const MappedFile& bytes, uint64_t offset, const ParamGroups& groups,
                                         std::string& copy) {
    if (!bytes.CopiesCheaply() || offset >= bytes.Text().size()) return std::nullopt;
    const size_t got = bytes.CopyOut(static_cast<size_t>(offset), copy);
    try {
        SpectrumHead h = ParseSpectrumHead(std::string_view(copy.data(), got), 0, groups);
        h.offset += static_cast<size_t>(offset);
        h.stop += static_cast<size_t>(offset);
        return h;
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// Parses the head of each entry's spectrum into `heads`, or says in `problems` why it cannot be taken. Each
// head is read from a copy of its first bytes (MappedFile::CopyOut): the heads are spread over the whole file,
// and parsing them in the mapping made the kernel map 64 KB around each and then let it go, most of the time
// opening took. A head the copy does not hold is parsed in the mapping, and the worker then lets the pages of
// its chunk's span go (MappedFile::ReleaseSpan).
void ParseHeadsInParallel(const MappedFile& bytes, std::string_view text, const ParamGroups& groups,
                          const Entries& entries, std::vector<SpectrumHead>& heads,
                          std::vector<std::string>& problems) {
    const size_t count = heads.size();
    // Threads pay off only for files of some size.
    const size_t threads = std::min<size_t>(util::UsableCores(), (count + 255) / 256);
    ForEachChunk(count, 64, threads, [&] {
        return [&, copy = std::string(HeadCopyBytes, '\0')](size_t begin, size_t end) mutable {
            bool mapped = false;
            for (size_t i = begin; i < end; ++i) {
                try {
                    std::optional<SpectrumHead> copied = HeadFromCopy(bytes, entries[i].second, groups, copy);
                    if (!copied) mapped = true;
                    SpectrumHead h = copied ? std::move(*copied) : ParseSpectrumHead(text, entries[i].second, groups);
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
            if (!mapped) return;
            // An index need not list spectra in file order: the span is what this chunk's heads covered.
            // Offsets are 64-bit in every build; past what size_t holds (a 32-bit build) nothing is mapped.
            uint64_t low = UINT64_MAX, high = 0;
            for (size_t i = begin; i < end; ++i) {
                low = std::min<uint64_t>(low, entries[i].second);
                high = std::max<uint64_t>({high, entries[i].second, heads[i].stop});
            }
            bytes.ReleaseSpan(static_cast<size_t>(std::min<uint64_t>(low, SIZE_MAX)),
                              static_cast<size_t>(std::min<uint64_t>(high, SIZE_MAX)));
        };
    });
}

}  // namespace

std::optional<Entries> ReadSpectrumIndex(std::string_view text, bool indexedRoot, std::string& note) {
    const size_t tailStart = text.size() > 4096 ? text.size() - 4096 : 0;
    const std::optional<size_t> at = LastStartTag(text, "indexListOffset", tailStart);
    if (!at) {
        if (indexedRoot)
            note = "indexed mzML without a readable index offset (truncated?); rebuilding the index by scanning";
        return std::nullopt;
    }
    XmlScanner scanner(text, *at);
    XmlTag tag;
    if (!scanner.Next(tag) || tag.name != "indexListOffset" || tag.selfClosing)
        throw FormatError("malformed <indexListOffset>", *at);
    uint64_t indexOffset = 0;
    std::string_view number = scanner.Text();
    if (!ParseUnsigned(number, indexOffset))
        throw FormatError("indexListOffset '" + std::string(number) + "' is not a number");
    scanner = XmlScanner(text, std::min<uint64_t>(indexOffset, text.size()));
    if (!scanner.Next(tag) || !OnlySpaceBetween(text, indexOffset, tag.offset) || tag.name != "indexList" ||
        tag.closing)
        throw FormatError("indexListOffset " + std::string(number) + " does not point at <indexList>");
    Entries entries;
    bool inSpectra = false;
    std::string id;
    while (scanner.Next(tag)) {
        if (tag.name == "indexList" && tag.closing) return entries;
        if (tag.name == "index") {
            inSpectra = !tag.closing && tag.Attribute("name").value_or("") == "spectrum";
        } else if (tag.name == "offset" && !tag.closing && inSpectra) {
            id = tag.UnescapedAttribute("idRef").value_or("");
            std::string_view value = scanner.Text();
            uint64_t offset = 0;
            if (!ParseUnsigned(value, offset))
                throw FormatError("index offset '" + std::string(value) + "' of '" + id + "' is not a number",
                                  tag.offset);
            entries.emplace_back(id, offset);
        }
    }
    throw FormatError("<indexList> is not closed");
}

std::optional<IndexedTable> TableFromIndex(const MappedFile& bytes, std::string_view text, const ParamGroups& groups,
                                           const SpectrumListPlace& list, bool indexedRoot, std::string& note) {
    std::optional<Entries> read;
    try {
        read = ReadSpectrumIndex(text, indexedRoot, note);
    } catch (const FormatError& e) {
        note = "unreadable index (" + std::string(e.what()) + "); rebuilding it by scanning";
        return std::nullopt;
    }
    if (!read) return std::nullopt;
    const Entries& entries = *read;
    // Offsets are checked in index order first, so only offsets inside the list reach the parser.
    size_t usable = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint64_t offset = entries[i].second;
        if (offset < list.start || offset >= text.size() || (i > 0 && offset <= entries[i - 1].second)) {
            usable = i;
            break;
        }
    }
    // The heads are parsed on all cores, each entry on its own; the first problem in index order is the
    // one reported, as a walk in order would find it.
    IndexedTable table;
    table.heads.resize(usable);
    std::vector<std::string> problems(usable);
    ParseHeadsInParallel(bytes, text, groups, entries, table.heads, problems);
    for (size_t i = 0; i <= usable && i < entries.size(); ++i) {
        const std::string problem =
            i == usable ? std::string("points outside the spectrum list or backwards") : std::move(problems[i]);
        if (!problem.empty()) {
            note = "the spectrum index does not match the file (entry '" + entries[i].first + "' at byte " +
                   std::to_string(entries[i].second) + " " + problem + "); rebuilding it by scanning";
            return std::nullopt;
        }
    }
    // The last indexed spectrum must be the last of the list (and an empty index needs an empty list),
    // or the index left spectra out.
    if (list.seen && !list.selfClosing) {
        const size_t end = table.heads.empty() ? list.start : EndOfSpectrum(text, table.heads.back());
        XmlScanner scanner(text, end);
        XmlTag tag;
        bool closed = false;
        try {
            closed = scanner.Next(tag) && tag.name == "spectrumList" && tag.closing;
        } catch (const FormatError&) {
        }
        if (!closed) {
            note = "the spectrum index does not list every spectrum; rebuilding it by scanning";
            return std::nullopt;
        }
        table.afterSpectra = tag.end;
    }
    return table;
}

}  // namespace halvorin::data
