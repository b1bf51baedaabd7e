#include "halvorin/cli/DemoSettings.h"

#include <cstdlib>
#include <filesystem>

#include "halvorin/run/RunSettings.h"
#include "halvorin/run/ScriptMenu.h"

namespace halvorin::cli {

namespace {
constexpr const char* StoreVariable = "PELMORIX_STORE";
}

DemoSettings::DemoSettings(const std::string& outDir, std::ostream& out) {
    if (const char* value = std::getenv(StoreVariable)) previous_ = value;
    const std::string store = (std::filesystem::path(outDir) / "demo-store.ini").string();
    ::setenv(StoreVariable, store.c_str(), 1);
    run::EnsureComponentRegistered(out);
    run::ApplySettings({{"UseADC", "True"}});
}

DemoSettings::~DemoSettings() {
    if (previous_)
        ::setenv(StoreVariable, previous_->c_str(), 1);
    else
        ::unsetenv(StoreVariable);
}

std::string DemoSettings::Ui() {
    return "script:/dev/null";
}

}  // namespace halvorin::cli
