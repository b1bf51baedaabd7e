#include "halvorin/batch/BatchPlan.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "halvorin/render/AtomicFile.h"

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
              const std::vector<cli::SettingAssignment>& settings, bool index) {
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
        p.args = {"run", row.file, "--select", row.start + ":" + row.end};
        if (!row.experiment.empty()) p.args.insert(p.args.end(), {"--experiment", row.experiment});
        if (!row.msLevel.empty()) p.args.insert(p.args.end(), {"--ms-level", row.msLevel});
        if (!row.polarity.empty()) p.args.insert(p.args.end(), {"--polarity", row.polarity});
        for (const auto* list : {&settings, &row.settings})
            for (const cli::SettingAssignment& s : *list)
                p.args.insert(p.args.end(), {"--set", s.name + "=" + s.value});
        p.args.insert(p.args.end(), {"--out", (fs::path(plan.outDir) / row.label).string(), "--quiet"});
        p.fingerprint = Fingerprint(p.file, p.args);
        // An index changes no output, so a row is not run again for it.
        if (index) p.args.push_back("--index");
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
    const json doc = {{"manifest", plan.manifest}, {"outDir", plan.outDir}, {"rows", rows}};
    fs::create_directories(plan.outDir);
    render::WriteFileAtomically((fs::path(plan.outDir) / PlanFileName).string(), doc.dump(2) + "\n");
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
