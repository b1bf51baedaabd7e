#include "halvorin/batch/BatchPlan.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "halvorin/batch/RowFiles.h"
#include "halvorin/run/ComponentVersion.h"
#include "halvorin/run/OutputFolder.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::batch {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* ProcessClassProgId = "Pelmorix.ProcessClass";
// A plan of a million rows stays far below it.
constexpr size_t PlanLimitBytes = size_t{1} << 30;

long long NanosecondsOf(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

// A setting as `run --set` reads it back to the same value: numbers in the C locale, in full.
std::string SettingText(const run::SettingValue& setting) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                return value ? "True" : "False";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else {
                char text[32];
                const auto result = std::to_chars(text, text + sizeof text, value);
                return std::string(text, result.ptr);
            }
        },
        setting.value);
}

// The plan's text fields, each with what is wrong when it is not there.
std::string Text(const json& row, const char* key, size_t index) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw std::runtime_error("row " + std::to_string(index + 1) + ": '" + key + "' is missing or not text");
    return it->get<std::string>();
}

}  // namespace

Versions CurrentVersions() {
    return {run::ProgramVersion(), run::ComponentVersion(ProcessClassProgId)};
}

json Fingerprint(const std::string& file, const std::vector<std::string>& args, const Versions& versions) {
    json print = {{"file", file},
                  {"device", nullptr},
                  {"inode", nullptr},
                  {"size", nullptr},
                  {"mtimeNs", nullptr},
                  {"args", args},
                  {"program", versions.program},
                  {"component", versions.component}};
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        print["device"] = static_cast<unsigned long long>(info.st_dev);
        print["inode"] = static_cast<unsigned long long>(info.st_ino);
        print["size"] = static_cast<long long>(info.st_size);
        print["mtimeNs"] = NanosecondsOf(info.st_mtim);
    }
    return print;
}

json OutputsFingerprint(const std::string& dir) {
    json outputs = json::object();
    for (const std::string& name : run::RunOutputNames()) {
        struct stat info {};
        if (::stat((fs::path(dir) / name).c_str(), &info) != 0) continue;
        outputs[name] = {{"size", static_cast<long long>(info.st_size)},
                         {"inode", static_cast<unsigned long long>(info.st_ino)},
                         {"mtimeNs", NanosecondsOf(info.st_mtim)}};
    }
    return outputs;
}

Plan MakePlan(const std::string& manifest, const std::vector<ManifestRow>& rows, const std::string& outDir,
              const std::vector<run::SettingAssignment>& settings) {
    Plan plan;
    plan.manifest = fs::absolute(manifest).lexically_normal().string();
    plan.outDir = fs::absolute(outDir).lexically_normal().string();
    const Versions versions = CurrentVersions();
    for (const ManifestRow& row : rows) {
        PlanRow p;
        p.label = row.label;
        p.file = row.file;
        p.start = row.start;
        p.end = row.end;
        p.line = row.line;
        p.refused = row.refused;
        p.args = {"run", row.file, "--select", row.start + ":" + row.end};
        if (!row.experiment.empty()) p.args.insert(p.args.end(), {"--experiment", row.experiment});
        if (!row.msLevel.empty()) p.args.insert(p.args.end(), {"--ms-level", row.msLevel});
        if (!row.polarity.empty()) p.args.insert(p.args.end(), {"--polarity", row.polarity});
        // All six, so the row runs with what the plan says whatever the store holds by then.
        std::vector<run::SettingAssignment> assignments = settings;
        assignments.insert(assignments.end(), row.settings.begin(), row.settings.end());
        for (const run::SettingValue& s : run::ResolveSettings(assignments))
            p.args.insert(p.args.end(), {"--set", s.name + "=" + SettingText(s)});
        p.args.insert(p.args.end(), {"--out", (fs::path(plan.outDir) / row.label).string(), "--quiet"});
        p.fingerprint = Fingerprint(p.file, p.args, versions);
        plan.rows.push_back(std::move(p));
    }
    return plan;
}

void WritePlan(const Plan& plan) {
    json rows = json::array();
    for (const PlanRow& r : plan.rows) {
        json row = {{"label", r.label},
                    {"file", r.file},
                    {"start", r.start},
                    {"end", r.end},
                    {"line", r.line},
                    {"args", r.args},
                    {"fingerprint", r.fingerprint}};
        if (!r.refused.empty()) row["refused"] = r.refused;
        rows.push_back(std::move(row));
    }
    // What a row's run may leave in its folder, for the workflow, which sees no other list of them.
    const json doc = {
        {"manifest", plan.manifest}, {"outDir", plan.outDir}, {"outputs", run::RunOutputNames()}, {"rows", rows}};
    fs::create_directories(plan.outDir);
    // Text that is not UTF-8 was refused with its row; a path of the batch's own that is not is shown replaced.
    util::WriteFileAtomically((fs::path(plan.outDir) / PlanFileName).string(),
                              doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

Plan ReadPlan(const std::string& outDir) {
    const std::string path = (fs::path(outDir) / PlanFileName).string();
    std::optional<FileStart> text;
    try {
        text = ReadFileStart(path, PlanLimitBytes);
    } catch (const RowFileError& e) {
        throw std::runtime_error(std::string(e.what()) + ": not the output folder of a batch");
    }
    if (!text) throw std::runtime_error("cannot read " + path + ": not the output folder of a batch");
    if (text->cut) throw std::runtime_error(path + " is larger than any batch plan");
    const json doc = json::parse(text->bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error(path + " is not a batch plan: it is not JSON of this program");
    try {
        Plan plan;
        plan.manifest = doc.contains("manifest") && doc["manifest"].is_string() ? doc["manifest"].get<std::string>()
                                                                                : std::string();
        plan.outDir = fs::absolute(outDir).lexically_normal().string();
        if (!doc.contains("rows") || !doc["rows"].is_array()) throw std::runtime_error("it has no list of rows");
        std::set<std::string> labels;
        for (size_t i = 0; i < doc["rows"].size(); ++i) {
            const json& r = doc["rows"][i];
            if (!r.is_object()) throw std::runtime_error("row " + std::to_string(i + 1) + " is not an object");
            PlanRow row;
            row.label = Text(r, "label", i);
            row.file = Text(r, "file", i);
            row.start = Text(r, "start", i);
            row.end = Text(r, "end", i);
            row.line = r.contains("line") && r["line"].is_number_integer() ? r["line"].get<int>() : 0;
            if (r.contains("args") && r["args"].is_array())
                for (const json& a : r["args"])
                    if (a.is_string()) row.args.push_back(a.get<std::string>());
            row.fingerprint = r.value("fingerprint", json());
            if (r.contains("refused") && r["refused"].is_string()) row.refused = r["refused"].get<std::string>();
            // A label that could lead out of the folder, or name another row's, is that row's failure.
            const std::string problem = LabelProblem(row.label);
            if (!problem.empty())
                row.refused = "the plan's label " + problem;
            else if (!labels.insert(row.label).second)
                row.refused = "the plan's label '" + row.label + "' is used twice";
            if (!problem.empty()) row.label = util::ValidUtf8(row.label);
            plan.rows.push_back(std::move(row));
        }
        return plan;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + " is not a batch plan: " + e.what());
    }
}

}  // namespace halvorin::batch
