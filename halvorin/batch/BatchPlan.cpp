#include "halvorin/batch/BatchPlan.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "halvorin/run/OutputFolder.h"
#include "halvorin/util/AtomicFile.h"

namespace halvorin::batch {

namespace fs = std::filesystem;
using nlohmann::json;

nlohmann::json Fingerprint(const std::string& file, const std::vector<std::string>& args) {
    json print = {{"file", file}, {"size", nullptr}, {"mtimeNs", nullptr}, {"args", args}};
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        print["size"] = static_cast<long long>(info.st_size);
        print["mtimeNs"] = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    }
    return print;
}

Plan MakePlan(const std::string& manifest, const std::vector<ManifestRow>& rows, const std::string& outDir,
              const std::vector<run::SettingAssignment>& settings) {
    Plan plan;
    plan.manifest = fs::absolute(manifest).lexically_normal().string();
    plan.outDir = fs::absolute(outDir).lexically_normal().string();
    for (const ManifestRow& row : rows) {
        PlanRow p;
        p.label = row.label;
        p.file = row.file;
        p.start = row.start;
        p.end = row.end;
        p.line = row.line;
        // A row with masses is an XIC of them over its time range; the settings are the component's only.
        const bool xic = !row.mz.empty();
        p.args = xic ? std::vector<std::string>{"xic", row.file, "--mz", row.mz, "--rt", row.start + ":" + row.end}
                     : std::vector<std::string>{"run", row.file, "--select", row.start + ":" + row.end};
        if (!row.experiment.empty()) p.args.insert(p.args.end(), {"--experiment", row.experiment});
        if (!row.msLevel.empty()) p.args.insert(p.args.end(), {"--ms-level", row.msLevel});
        if (!row.polarity.empty()) p.args.insert(p.args.end(), {"--polarity", row.polarity});
        if (!row.ppm.empty()) p.args.insert(p.args.end(), {"--ppm", row.ppm});
        if (!row.tol.empty()) p.args.insert(p.args.end(), {"--tol", row.tol});
        for (const auto* list : {&settings, &row.settings})
            for (const run::SettingAssignment& s : *list)
                if (!xic) p.args.insert(p.args.end(), {"--set", s.name + "=" + s.value});
        p.args.insert(p.args.end(), {"--out", (fs::path(plan.outDir) / row.label).string(), "--quiet"});
        p.fingerprint = Fingerprint(p.file, p.args);
        plan.rows.push_back(std::move(p));
    }
    return plan;
}

void WritePlan(const Plan& plan) {
    json rows = json::array();
    for (const PlanRow& r : plan.rows)
        rows.push_back({{"label", r.label},
                        {"file", r.file},
                        {"start", r.start},
                        {"end", r.end},
                        {"line", r.line},
                        {"args", r.args},
                        {"fingerprint", r.fingerprint}});
    // What a row's run may leave in its folder, for the workflow, which sees no other list of them.
    const json doc = {
        {"manifest", plan.manifest}, {"outDir", plan.outDir}, {"outputs", run::RunOutputNames()}, {"rows", rows}};
    fs::create_directories(plan.outDir);
    util::WriteFileAtomically((fs::path(plan.outDir) / PlanFileName).string(), doc.dump(2) + "\n");
}

Plan ReadPlan(const std::string& outDir) {
    const std::string path = (fs::path(outDir) / PlanFileName).string();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path + ": not the output folder of a batch");
    try {
        const json doc = json::parse(in);
        Plan plan;
        plan.manifest = doc.at("manifest").get<std::string>();
        plan.outDir = fs::absolute(outDir).lexically_normal().string();
        for (const json& r : doc.at("rows")) {
            PlanRow row;
            row.label = r.at("label").get<std::string>();
            row.file = r.at("file").get<std::string>();
            row.start = r.at("start").get<std::string>();
            row.end = r.at("end").get<std::string>();
            row.line = r.at("line").get<int>();
            row.args = r.at("args").get<std::vector<std::string>>();
            row.fingerprint = r.at("fingerprint");
            plan.rows.push_back(std::move(row));
        }
        return plan;
    } catch (const json::exception& e) {
        throw std::runtime_error(path + " is not a batch plan: " + e.what());
    }
}

}  // namespace halvorin::batch
