// The Windows form: the settings live in the user's registry, so the demo's one change is undone after it.
#include "halvorin/cli/DemoSettings.h"

#include <iostream>
#include <variant>

#include "halvorin/run/RunSettings.h"
#include "halvorin/run/ScriptMenu.h"

namespace halvorin::cli {

namespace {
constexpr const char* Overlay = "UseADC";
}

DemoSettings::DemoSettings(const std::string&, std::ostream& out) {
    run::EnsureComponentRegistered(out);
    for (const run::SettingValue& setting : run::ReadSettings())
        if (setting.name == Overlay) previous_ = std::get<bool>(setting.value) ? "True" : "False";
    run::ApplySettings({{Overlay, "True"}});
}

DemoSettings::~DemoSettings() {
    if (!previous_) return;
    try {
        run::ApplySettings({{Overlay, *previous_}});
    } catch (const std::exception& e) {
        std::cerr << "halvorin: cannot restore the setting '" << Overlay << "': " << e.what() << "\n";
    }
}

std::string DemoSettings::Ui() {
    return {};  // the dialogs are windows
}

}  // namespace halvorin::cli
