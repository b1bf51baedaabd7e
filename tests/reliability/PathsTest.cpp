// Paths are data: a data file is opened under exactly the name given, never through a shell; the store
// lives under the user's own folder; a registered library that has gone is reported with its path.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "halvorin/data/DataFile.h"
#include "platform/Creation.h"
#include "platform/ScriptError.h"
#include "platform/Store.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/reliability/Processes.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

std::string OneSpectrumFile() {
    const std::string one = Base64(DoublesLe({100.0}));
    std::string arrays = MzmlArray({"MS:1000523", "MS:1000576", "MS:1000514"}, one) +
                         MzmlArray({"MS:1000523", "MS:1000576", "MS:1000515"}, one);
    return Mzml(MzmlSpectrum(0, 1.0, "1", arrays));
}

TEST(DataPathTest, ShellCharactersInAFileNameAreJustCharacters) {
    TempFolder folder;
    const std::string name = "a b 'q' \"d\" ;touch pwned; $(touch pwned2) `touch pwned3` |&<>.mzML";
    const std::string path = folder.Write(name, OneSpectrumFile());
    EXPECT_EQ(ReadEverything(path), 1u);

    // The program, given the name as one argument, opens that file and creates nothing else.
    const std::string store = (folder.Path() / "store.ini").string();
    const auto status = WaitFor(Spawn(BinDir() + "/halvorin", {"info", path}, {"PELMORIX_STORE=" + store}), 30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    for (const char* trap : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / trap));
        EXPECT_FALSE(std::filesystem::exists(trap));
    }
    // A near miss is not the file: the name is used as given, not searched for.
    EXPECT_THROW(ReadEverything(path + " "), halvorin::data::DataError);
}

class StoreLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PELMORIX_STORE", "XDG_CONFIG_HOME", "HOME"})
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    void TearDown() override {
        for (const char* name : {"PELMORIX_STORE", "XDG_CONFIG_HOME", "HOME"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(StoreLocationTest, TheStoreIsWrittenUnderTheUsersOwnConfigurationFolder) {
    TempFolder home, xdg;
    ::unsetenv("PELMORIX_STORE");
    ::setenv("HOME", home.Path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::UserStore::DefaultPath(), (home.Path() / ".config/pelmorix/store.ini").string());
    ::setenv("XDG_CONFIG_HOME", xdg.Path().c_str(), 1);
    EXPECT_EQ(platform::UserStore::DefaultPath(), (xdg.Path() / "pelmorix/store.ini").string());

    platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Start Mass", "150");
    EXPECT_TRUE(std::filesystem::exists(xdg.Path() / "pelmorix/store.ini"));
    // Nothing else in either folder but the store and its lock.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(xdg.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(entry.is_directory() || name.rfind("store.ini", 0) == 0) << entry.path();
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.Path()));
}

TEST_F(StoreLocationTest, ARegisteredLibraryThatNoLongerExistsGives429WithItsPath) {
    TempFolder folder;
    ::setenv("PELMORIX_STORE", (folder.Path() / "store.ini").c_str(), 1);
    const std::string gone = (folder.Path() / "removed folder/libgone.so").string();
    const std::string clsid = "{6B1F2A3C-4D5E-4F60-8172-93A4B5C6D7E8}";
    platform::UserStore store = platform::UserStore::Current();
    store.Write(std::string(platform::ClassesRoot) + "/Reliability.Gone/CLSID", "", clsid);
    store.Write(std::string(platform::ClassesRoot) + "/CLSID/" + clsid + "/InprocServer32", "", gone);
    try {
        platform::CreateObject("Reliability.Gone");
        ADD_FAILURE() << "created an object from a library that does not exist";
    } catch (const platform::ScriptError& e) {
        EXPECT_EQ(e.Number(), platform::errors::CannotCreateObject);
        EXPECT_NE(e.Description().find(gone), std::string::npos) << e.Description();
    }
}

}  // namespace
}  // namespace reliability
