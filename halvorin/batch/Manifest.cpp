/*
 * Reads a batch's manifest, a comma- or tab-separated table with a header, into checked rows.
 * ReadManifest loads the text and ParseManifest drives the rest: SplitTable cuts it into lines of
 * cells, ReadHeader maps column names to positions, and a RowReader turns each further line into a
 * ManifestRow. The first fault throws ManifestError with its place and ends the reading; only a
 * file name that is not valid UTF-8 is kept as a refused row. SplitTable also reads the runs'
 * peaks.csv, and there it must leave blanks alone.
 */
#include "halvorin/batch/Manifest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "halvorin/util/Utf8Text.h"
#include "halvorin/xic/XicRequest.h"

namespace halvorin::batch {

namespace {

namespace fs = std::filesystem;

using Line = TableLine;

// The whole text must be the number: "1.5min" fails because parsing stops before the end. "1e3"
// passes as 1000, while "inf" and "nan" parse but are turned away by isfinite.
bool IsNumber(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    auto [stop, fault] = std::from_chars(text.data(), end, value, std::chars_format::general);
    return !text.empty() && fault == std::errc() && stop == end && std::isfinite(value);
}

// Counts from 1: "0" and "-2" are refused, "2.0" stops at the point, and a number too large for
// int sets fault.
bool IsWholeNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [stop, fault] = std::from_chars(text.data(), end, value);
    return !text.empty() && fault == std::errc() && stop == end && value >= 1;
}

// A label becomes a folder of the batch's output folder: one plain name, never a path out of it.
bool IsSafeLabel(const std::string& label) {
    // The limit counts bytes, so a letter such as é uses up two.
    if (label.empty() || label.size() > 200 || label == "." || label == ".." || label.front() == '.') return false;
    // ValidUtf8 returns repaired text, so any difference means the label was not valid.
    if (util::ValidUtf8(label) != label) return false;
    // Bytes from 0x80 up belong to multi-byte characters, already known to be well formed. Slashes
    // and backslashes are not in the list, which keeps the label a single path component.
    return std::all_of(label.begin(), label.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '+' || c == '@' || c >= 0x80;
    });
}

std::string LabelFromStem(const std::string& file, int line) {
    std::string stem = fs::path(file).filename().string();
    for (const char* suffix : {".gz", ".mzML", ".mzml", ".mzXML", ".mzxml"})
        if (stem.size() > std::string_view(suffix).size() && stem.ends_with(suffix))
            stem.resize(stem.size() - std::string_view(suffix).size());
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '+') c = '_';
    if (stem.empty() || stem.front() == '.') stem = "row" + stem;
    return stem + "-" + std::to_string(line);
}

}  // namespace

// One pass over the characters, with quoted cells as in CSV: a doubled quote stands for one, and
// separators and line breaks inside quotes are text. Blank lines are dropped but still counted.
// With trimBlanks off, a line holding just a space is not blank.
std::vector<TableLine> SplitTable(const std::string& text, const std::string& path, bool trimBlanks) {
    const size_t headerEnd = text.find('\n');
    // The first line decides for the whole text: one tab in it makes tabs the separator, and
    // commas are then ordinary text.
    const char separator = text.substr(0, headerEnd).find('\t') != std::string::npos ? '\t' : ',';
    std::vector<Line> lines;
    Line current{1, {}};
    std::string cell;
    // `any` records that the line held something, so a line with only an empty quoted cell is kept
    // while a blank one is dropped.
    bool quoted = false, wasQuoted = false, any = false;
    int number = 1;
    // Quoted cells keep their blanks even when trimming is on.
    auto endCell = [&] {
        if (!wasQuoted && trimBlanks) {
            // Blanks around an unquoted cell are no part of it.
            const size_t first = cell.find_first_not_of(" \r");
            const size_t last = cell.find_last_not_of(" \r");
            cell = first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
        }
        current.cells.push_back(std::move(cell));
        cell.clear();
        wasQuoted = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++number;
                cell += c;
            }
            continue;
        }
        // A quote opens a quoted cell only where nothing but spaces came before it; further in, as
        // in 5"x, it is an ordinary character.
        if (c == '"' && cell.find_first_not_of(' ') == std::string::npos) {
            cell.clear();
            quoted = wasQuoted = any = true;
        } else if (c == separator) {
            endCell();
            any = true;
        } else if (c == '\n') {
            endCell();
            const bool blank = !any && current.cells.size() == 1 && current.cells[0].empty();
            if (!blank) lines.push_back(std::move(current));
            current = Line{++number, {}};
            any = false;
        } else if (!wasQuoted) {
            if (c != '\r' && (c != ' ' || !trimBlanks)) any = true;
            // Unquoted text, a carriage return included; endCell trims that away when trimBlanks
            // is on.
            cell += c;
        } else if (c != ' ' && c != '\r') {
            throw ManifestError(path + " line " + std::to_string(number) + ": text after a closing quote");
        }
    }
    if (quoted) throw ManifestError(path + " line " + std::to_string(current.number) + ": a quote is never closed");
    // The last line may lack a newline, so its cell is closed here. A text that does end in one
    // leaves a single empty cell, which the next test drops.
    endCell();
    if (any || current.cells.size() > 1 || !current.cells[0].empty()) lines.push_back(std::move(current));
    return lines;
}

// Returns the complaint, or an empty string when the label can be used. The batch's own file names
// need their own test because they would pass as folder names.
std::string LabelProblem(const std::string& label) {
    for (const char* taken : {"summary.tsv", "peaks.csv", "report.html", "batch-plan.json"})
        if (label == taken) return "'" + label + "' is the name of one of the batch's own files";
    if (!IsSafeLabel(label))
        return "'" + util::ValidUtf8(label) +
               "' cannot name a folder: use letters, digits and . _ - + @, not starting with a dot";
    return {};
}

namespace {

using Columns = std::map<std::string, size_t>;

// The header: every column known, none twice, the required ones there.
Columns ReadHeader(const std::vector<std::string>& header, const std::string& path) {
    // Maps each name to its position in the line, so columns may come in any order. Names are
    // compared exactly, case included.
    Columns columns;
    const std::set<std::string> known{"file",     "start", "end", "experiment", "ms_level",
                                      "polarity", "label", "mz",  "ppm",        "tol"};
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        const auto& settings = run::SettingNames();
        const bool isSetting = std::find(settings.begin(), settings.end(), name) != settings.end();
        if (!known.count(name) && !isSetting)
            throw ManifestError(path + " line 1, column " + std::to_string(i + 1) + ": unknown column '" + name +
                                "' (file, start, end, experiment, ms_level, polarity, label, mz, ppm, tol or a setting "
                                "such as massTol)");
        // emplace leaves an existing entry alone and reports false, which shows the repeat.
        if (!columns.emplace(name, i).second)
            throw ManifestError(path + " line 1: the column '" + name + "' appears twice");
    }
    for (const char* required : {"file", "start", "end"})
        if (!columns.count(required))
            throw ManifestError(path + " line 1: the header has no column '" + std::string(required) + "'");
    if (columns.count("experiment") && (columns.count("ms_level") || columns.count("polarity")))
        throw ManifestError(path + " line 1: give either 'experiment' or 'ms_level' and 'polarity', not both");
    return columns;
}

// One line of the table read as a row, each cell checked; a fault names the line and the column.
class RowReader {
public:
    // Keeps references to the line and the columns, so both must outlive the reader.
    RowReader(const Line& line, const Columns& columns, const std::string& path)
        : line_(line), columns_(columns), at_(path + " line " + std::to_string(line.number)) {}

    // The order of the steps counts: a label may be derived from row.file, and ReadMasses refuses
    // settings, so they must be collected before it.
    ManifestRow Read(const fs::path& base) const {
        ManifestRow row;
        row.line = line_.number;
        ReadFileAndTimes(row, base);
        ReadExperiment(row);
        // An empty cell makes no assignment, which leaves the value from the store or the batch's
        // --set in force for this row.
        for (std::string_view name : run::SettingNames())
            if (!Cell(std::string(name)).empty()) row.settings.push_back({std::string(name), Cell(std::string(name))});
        // Settings columns keep their order in the header, so the row's assignments do too.
        std::sort(row.settings.begin(), row.settings.end(),
                  [&](const auto& a, const auto& b) { return columns_.at(a.name) < columns_.at(b.name); });
        ReadMasses(row);
        row.label = Cell("label").empty() ? LabelFromStem(row.file, line_.number) : Cell("label");
        if (const std::string problem = LabelProblem(row.label); !problem.empty()) Fault("label", problem);
        if (util::ValidUtf8(row.file) != row.file) {
            // Not a fault for the whole manifest: the row stays, marked as refused, and its name
            // is replaced by the repaired text because JSON such as the plan cannot hold invalid
            // UTF-8.
            row.refused = at_ + ", column file: the file name is not valid UTF-8 (" + util::ValidUtf8(row.file) +
                          "); rename the file";
            row.file = util::ValidUtf8(row.file);
        }
        return row;
    }

    [[noreturn]] void Fault(const std::string& column, const std::string& what) const {
        throw ManifestError(at_ + ", column " + column + ": " + what);
    }

private:
    // A column the header lacks reads as an empty cell, so callers treat both alike. The index is
    // in range only because ParseManifest compares the cell count with the header before it makes
    // a reader.
    const std::string& Cell(const std::string& name) const {
        static const std::string none;
        auto it = columns_.find(name);
        return it == columns_.end() ? none : line_.cells[it->second];
    }

    void ReadFileAndTimes(ManifestRow& row, const fs::path& base) const {
        if (Cell("file").empty()) Fault("file", "no file is given");
        const fs::path file(Cell("file"));
        // Relative names are taken from the manifest's folder, not the working directory:
        // "../raw/a.mzML" in /data/lists/runs.csv becomes /data/raw/a.mzML. The path is tidied as
        // text only, without looking at the disk.
        row.file = file.is_absolute() ? file.string() : (base / file).lexically_normal().string();
        double start = 0, end = 0;
        // The times stay as written; the parsed numbers serve only these checks. Equal start and
        // end are allowed.
        row.start = Cell("start");
        row.end = Cell("end");
        if (!IsNumber(row.start, start)) Fault("start", "'" + row.start + "' is not a number of minutes");
        if (!IsNumber(row.end, end)) Fault("end", "'" + row.end + "' is not a number of minutes");
        if (start > end) Fault("end", "the end " + row.end + " lies before the start " + row.start);
    }

    // Each of the three may be empty. Their combination needs no check here, as ReadHeader already
    // refuses the columns together.
    void ReadExperiment(ManifestRow& row) const {
        row.experiment = Cell("experiment");
        if (!row.experiment.empty() && row.experiment != "all" && !IsWholeNumber(row.experiment))
            Fault("experiment", "'" + row.experiment + "' is not an experiment number or 'all'");
        row.msLevel = Cell("ms_level");
        if (!row.msLevel.empty() && !IsWholeNumber(row.msLevel))
            Fault("ms_level", "'" + row.msLevel + "' is not an MS level (1, 2, …)");
        row.polarity = Cell("polarity");
        if (!row.polarity.empty() && row.polarity != "+" && row.polarity != "-")
            Fault("polarity", "'" + row.polarity + "' is not + or -");
    }

    // A row with masses is an XIC of them: its own tolerance, no experiment number, no setting.
    void ReadMasses(ManifestRow& row) const {
        row.mz = Cell("mz");
        row.ppm = Cell("ppm");
        row.tol = Cell("tol");
        if (!row.mz.empty()) {
            try {
                // Called only for its complaint; the list is kept as text and the parsed masses
                // are dropped.
                xic::ParseMassList(row.mz);
            } catch (const std::invalid_argument& e) {
                Fault("mz", e.what());
            }
            if (!row.experiment.empty())
                Fault("experiment", "a row with mz chooses its scans by ms_level and polarity");
            if (!row.settings.empty())
                Fault(row.settings.front().name, "a row with mz is no run of the component and takes no setting");
            if (!row.ppm.empty() && !row.tol.empty()) Fault("tol", "give either ppm or tol, not both");
        } else if (!row.ppm.empty() || !row.tol.empty()) {
            // At least one of the two is given here, so when ppm is empty the fault belongs to
            // tol.
            Fault(row.ppm.empty() ? "tol" : "ppm", "a tolerance needs masses in the mz column");
        }
        for (const char* name : {"ppm", "tol"}) {
            double value = 0;
            // IsNumber alone would let zero and negative tolerances through.
            if (!Cell(name).empty() && !(IsNumber(Cell(name), value) && value > 0))
                Fault(name, "'" + Cell(name) + "' is not a positive number");
        }
    }

    const Line& line_;
    const Columns& columns_;
    const std::string at_;
};

}  // namespace

std::vector<ManifestRow> ParseManifest(const std::string& text, const std::string& path) {
    const std::vector<Line> lines = SplitTable(text, path, true);
    if (lines.empty()) throw ManifestError(path + ": the manifest is empty (it needs a header: file, start, end)");
    const std::vector<std::string>& header = lines.front().cells;
    const Columns columns = ReadHeader(header, path);

    // Made absolute first: for a bare "runs.csv" the parent path would otherwise be empty and the
    // rows' files would stay relative.
    const fs::path base = fs::absolute(fs::path(path)).parent_path();
    std::vector<ManifestRow> rows;
    std::set<std::string> labels;
    for (size_t l = 1; l < lines.size(); ++l) {
        const Line& line = lines[l];
        // Must come before the reader, which indexes the cells by the header's positions.
        if (line.cells.size() != header.size())
            throw ManifestError(path + " line " + std::to_string(line.number) + ": " +
                                std::to_string(line.cells.size()) + " cells, the header has " +
                                std::to_string(header.size()));
        const RowReader reader(line, columns, path);
        ManifestRow row = reader.Read(base);
        // Two rows with one label would share a folder. A derived label can also clash with one
        // written out in another row.
        if (!labels.insert(row.label).second) reader.Fault("label", "the label '" + row.label + "' is used twice");
        rows.push_back(std::move(row));
    }
    if (rows.empty()) throw ManifestError(path + ": the manifest has a header but no rows");
    return rows;
}

std::vector<ManifestRow> ReadManifest(const std::string& path) {
    // Read in binary so that the text arrives unchanged; SplitTable deals with the carriage
    // returns. An empty file passes here and is reported by ParseManifest.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ManifestError("cannot read the manifest " + path);
    std::stringstream text;
    text << in.rdbuf();
    return ParseManifest(text.str(), path);
}

}  // namespace halvorin::batch
