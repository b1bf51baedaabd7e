#pragma once
// Each test gets an empty settings store of its own, period decimals, no key held and no UI backend; the
// per-thread dialog objects and the cancel flag are reset after it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/Forms.h"
#include "platform/Regional.h"
#include "platform/Store.h"
#include "settings/MScriptPrefs.h"
#include "settings/PrefsCancelled.h"
#include "settings/ScriptPreferences.h"

namespace pelmorix::test {

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pelmorix-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        storePath_ = folder_ + "/store.ini";
        setenv("PELMORIX_STORE", storePath_.c_str(), 1);
        platform::SetRegionalSettings({U'.', U','});
        SetPrefsCancelled(platform::False16);
    }

    void TearDown() override {
        ScriptPreferences::ReleaseForThread();
        platform::SetUiBackend(nullptr);
        SetPrefsCancelled(platform::False16);
        platform::SetRegionalSettings({U'.', U','});
        unsetenv("PELMORIX_STORE");
        std::filesystem::remove_all(folder_);
    }

    // A stored setting of the script, or nothing when the key is absent.
    static std::optional<std::string> Stored(std::string_view key) {
        return platform::UserStore::Current().Read(platform::SettingsKey(SettingsApplication, SettingsSection), key);
    }
    static void Store(std::string_view key, std::string_view text) {
        platform::WriteSetting(SettingsApplication, SettingsSection, key, text);
    }

    std::string StoreFileContents() const {
        std::ifstream in(storePath_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Installs a scripted user for the next showings and returns it for inspection.
    static std::shared_ptr<platform::ScriptedUi> Script(const std::string& actions) {
        auto ui = std::make_shared<platform::ScriptedUi>(platform::ParseUiScript(actions));
        platform::SetUiBackend(ui);
        return ui;
    }

    std::string folder_;
    std::string storePath_;
};

}  // namespace pelmorix::test
