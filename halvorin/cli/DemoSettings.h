#pragma once
// The component's settings for the demo, set through its public settings object as any client sets them.
#include <iosfwd>
#include <optional>
#include <string>

namespace halvorin::cli {

// For its lifetime the component overlays the ADC trace. On POSIX systems the demo keeps its settings and
// registry in a store file of its own in `outDir`, so the user's stay untouched; on Windows the settings live
// in the user's registry, and the overlay setting is put back as it was when the object goes.
// Registers the component (saying so on `out`) when the store has none yet.
class DemoSettings {
public:
    DemoSettings(const std::string& outDir, std::ostream& out);
    ~DemoSettings();
    DemoSettings(const DemoSettings&) = delete;
    DemoSettings& operator=(const DemoSettings&) = delete;

    // The demo's --ui: it shows no dialog, and none may wait for an answer.
    static std::string Ui();

private:
    std::optional<std::string> previous_;  // what the setting or the store variable held before
};

}  // namespace halvorin::cli
