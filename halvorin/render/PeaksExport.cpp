/*
 * Writes peak rows as CSV and as JSON from a single table of columns, so both have the same names
 * in the same order. A column pairs a name with a function that takes the run's context and a row
 * and returns a Cell, a variant of the value types in use. The two writers loop over rows and
 * columns and pick the output call by the type the Cell holds. A new column therefore needs just
 * one new entry in Columns, unless it brings a new type.
 */
#include "halvorin/render/PeaksExport.h"

#include <cmath>
#include <functional>
#include <optional>
#include <variant>

#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/CsvOutput.h"

namespace halvorin::render {

namespace {

using Cell = std::variant<std::monostate, std::string, long long, double, bool>;

// Treats NaN and infinity like a missing value, so a peak without a usable apex or width gives an
// empty cell or null.
Cell Optional(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return std::monostate{};
    return *value;
}

// The name is a view, so it has to point to text that outlives the table; the entries below use
// string literals.
struct Column {
    std::string_view name;
    std::function<Cell(const PeakContext&, const objects::PeakRow&)> value;
};

const std::vector<Column>& Columns() {
    using Row = objects::PeakRow;
    using Context = PeakContext;
    // Built on the first call and shared from then on. The order here is the order of the CSV
    // columns and of the JSON members. Integers are widened to long long because the variant has
    // no narrower integer type.
    static const std::vector<Column> columns{
        {"file", [](const Context& c, const Row&) -> Cell { return c.file; }},
        {"sample", [](const Context& c, const Row&) -> Cell { return static_cast<long long>(c.sample); }},
        {"experiment", [](const Context& c, const Row&) -> Cell { return static_cast<long long>(c.experiment); }},
        {"start_min", [](const Context& c, const Row&) -> Cell { return c.startMinutes; }},
        {"end_min", [](const Context& c, const Row&) -> Cell { return c.endMinutes; }},
        {"trace", [](const Context&, const Row& r) -> Cell { return static_cast<long long>(r.trace); }},
        {"mz_center", [](const Context&, const Row& r) -> Cell { return r.centreAmu; }},
        {"mz_start", [](const Context&, const Row& r) -> Cell { return r.range.startAmu; }},
        {"mz_end", [](const Context&, const Row& r) -> Cell { return r.range.endAmu; }},
        {"apex_rt_min", [](const Context&, const Row& r) -> Cell { return Optional(r.apexRtMinutes); }},
        {"apex_intensity", [](const Context&, const Row& r) -> Cell { return Optional(r.apexIntensity); }},
        {"area", [](const Context&, const Row& r) -> Cell { return r.areaCountsMinutes; }},
        {"fwhm_min", [](const Context&, const Row& r) -> Cell { return Optional(r.fwhmMinutes); }},
        {"labelled", [](const Context&, const Row& r) -> Cell { return r.labelled; }},
    };
    return columns;
}

}  // namespace

// The views point to the literals in the static table and stay valid after the returned vector is
// gone.
std::vector<std::string_view> PeakColumns() {
    std::vector<std::string_view> names;
    for (const Column& c : Columns()) names.push_back(c.name);
    return names;
}

void WritePeaksCsv(const std::string& path, const PeakContext& context, const std::vector<objects::PeakRow>& rows) {
    util::AtomicFile file(path);
    util::CsvOutput out(file.Stream());
    const std::vector<Column>& columns = Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) out.Append(',');
        // Column names hold no comma, quote or line break, so they go out unquoted.
        out.Append(columns[i].name);
    }
    out.Append('\n');
    for (const objects::PeakRow& row : rows) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) out.Append(',');
            // An unset value matches none of the branches and writes nothing, which leaves the
            // cell empty between its commas.
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::string>)
                        out.Cell(v);
                    else if constexpr (std::is_same_v<T, long long>)
                        out.Integer(v);
                    else if constexpr (std::is_same_v<T, double>)
                        out.Number(v);
                    else if constexpr (std::is_same_v<T, bool>)
                        out.Append(v ? "true" : "false");
                },
                columns[i].value(context, row));
        }
        out.Append('\n');
    }
    file.Commit();
}

void WritePeaksJson(JsonWriter& json, const PeakContext& context, const std::vector<objects::PeakRow>& rows) {
    // Writes one complete value, so the caller may put a Key before it or call it inside an array;
    // no rows give an empty array.
    json.BeginArray();
    for (const objects::PeakRow& row : rows) {
        json.BeginObject();
        for (const Column& column : Columns()) {
            // Key comes before the visit even for an unset value, so the objects all have the same
            // members.
            json.Key(column.name);
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::monostate>)
                        json.Null();
                    else if constexpr (std::is_same_v<T, std::string>)
                        json.String(v);
                    else if constexpr (std::is_same_v<T, long long>)
                        json.Integer(v);
                    else if constexpr (std::is_same_v<T, double>)
                        json.Number(v);
                    else
                        json.Bool(v);
                },
                column.value(context, row));
        }
        json.EndObject();
    }
    json.EndArray();
}

}  // namespace halvorin::render
