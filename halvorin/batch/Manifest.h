#pragma once
// The manifest of a batch: a TSV (or CSV) table with a header, one run per line. Columns: `file`, `start`,
// `end` (minutes), optional `experiment` or `ms_level` + `polarity`, `label`, and any setting of the
// component's public settings class (`massTol`, …), which overrides the batch's --set for that row.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvorin/run/RunSettings.h"

namespace halvorin::batch {

// A manifest that cannot be used: what is wrong and where ("FILE line N, column NAME: …").
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ManifestRow {
    int line = 0;       // 1-based line of the manifest
    std::string label;  // a single safe folder name, unique in the batch
    std::string file;   // as written, made absolute against the manifest's folder when relative
    std::string start;  // minutes, as written (checked to be numbers, start <= end)
    std::string end;
    std::string experiment;  // empty when not given
    std::string msLevel;
    std::string polarity;
    std::vector<run::SettingAssignment> settings;  // the row's own setting columns, in column order
    std::string refused;  // why the row cannot run ("… line N, column file: …"); empty when it can
};

// One line of a table: its 1-based line number in the text, and its cells.
struct TableLine {
    int number = 0;
    std::vector<std::string> cells;
};

// Splits a table into lines of cells. Tabs separate when the first line holds one, else commas; a cell may be
// quoted ("…", inner quotes doubled) and then hold the separator or a line break. Blank lines are skipped;
// `trimBlanks` drops the blanks around unquoted cells. Throws ManifestError naming `path` and the line.
std::vector<TableLine> SplitTable(const std::string& text, const std::string& path, bool trimBlanks);

// Why `label` cannot name a row's folder inside a batch's output folder; empty when it can.
std::string LabelProblem(const std::string& label);

// Reads and checks the whole manifest; throws ManifestError for the first fault. A row without a label is
// named after its file's stem and its line number. A row whose file name is not valid UTF-8 (it could not be
// written into the plan, nor shown) is kept, refused, so the others still run.
std::vector<ManifestRow> ReadManifest(const std::string& path);

// The same, from text, with `path` used for messages and for resolving relative files.
std::vector<ManifestRow> ParseManifest(const std::string& text, const std::string& path);

}  // namespace halvorin::batch
