/*
 * Checks the per-user settings store, a text file of [key] sections with quoted names and values,
 * by working on real files in a temporary folder. Results are read back through UserStore, often
 * through a new instance so that they must come from the file, or compared as raw bytes. Many
 * tests provoke a failure and then require that the file is unchanged and no temporary is left
 * beside it. The later tests bring in other processes that hold the lock, run into a file size
 * limit, write at the same time or are killed; Spawn and WaitExitCode start and collect the writer
 * program for them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/Store.h"
#include "tests/platform/tools/StorePayload.h"
#include "tests/support/ErrorMatchers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::UserStore;

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string,
// just as an empty file does, so tests that care about the difference ask fs::exists.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Rewrites the file in place, without the store's lock or temporary file. The stream is closed on
// return, so the bytes can be read by whoever opens the file next.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Each test gets a folder of its own for its store, and the store environment variables back as they were.
class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pelmorix-store-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so afterwards the pattern holds
        // the name of the new folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/store.ini";
        for (const char* name : {"PELMORIX_STORE", "XDG_CONFIG_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt and not as an empty text, so that TearDown can
            // unset it again instead of setting it to nothing.
            savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : savedEnv_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        // A test that took away the folder's write permission and then stopped early would leave a
        // folder whose files cannot be removed, so the owner's rights are restored first. Errors
        // are ignored because this is only clean-up.
        fs::permissions(folder_, fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }

    // Files in the folder left by writers: anything named "<store>.tmp.*".
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("store.ini.tmp.")) names.push_back(name);
        }
        return names;
    }

    std::string folder_;
    std::string path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

TEST_F(StoreTest, MissingFileReadsAsEmptyAndReadsCreateNothing) {
    UserStore store(folder_ + "/absent/store.ini");
    EXPECT_EQ(store.Read("Software/X", "a"), std::nullopt);
    EXPECT_FALSE(store.KeyExists("Software"));
    EXPECT_TRUE(store.SubKeys("").empty());
    EXPECT_TRUE(store.Values("Software/X").empty());
    // Deleting from a store that has no file is not an error and writes nothing, so not even the
    // folder comes into being.
    store.DeleteTree("Software/X");
    store.DeleteValue("Software/X", "a");
    EXPECT_FALSE(fs::exists(folder_ + "/absent"));
}

TEST_F(StoreTest, AwkwardNamesAndValuesRoundTrip) {
    // Each text serves both as a value name and as a value. The length is given for the one with a
    // zero byte, which would otherwise end at that byte. The last one holds a literal backslash
    // followed by x41, which must not come back as the letter A.
    const std::string texts[] = {
        "",
        "with \"quotes\"",
        "back\\slash\\",
        "line\nbreak\r\n",
        "tab\there",
        "\x01\x1f\x7f",
        std::string("nul\0byte", 8),
        "\xC3\xBCn\xC3\xAF c\xC3\xB6"
        "d\xC3\xA9 \xE2\x9C\x93",
        "=",
        "[not a key]",
        "; not a comment",
        "@",
        "  spaced  ",
        "\\x41 is not A",
    };
    // Only the slash divides a key path; brackets, quotes, backslashes, line breaks and outer
    // spaces belong to the part they stand in.
    const std::string keys[] = {"K/with space/[bracket]", "K/quote\"/back\\slash", "K/\xC3\xBC/x]y", "K/ trailing ",
                                "K/new\nline"};
    {
        UserStore store(path_);
        for (const std::string& key : keys)
            for (size_t i = 0; i < std::size(texts); ++i) store.Write(key, texts[i], texts[(i + 3) % std::size(texts)]);
    }
    // A second instance has nothing in memory yet, so everything below has been through the file's
    // escaping.
    UserStore reread(path_);
    for (const std::string& key : keys) {
        auto values = reread.Values(key);
        ASSERT_EQ(values.size(), std::size(texts)) << key;
        // Values come back in the order they were written. Each name is paired with the text three
        // places on, wrapping round at the end: of the 14 texts, number 0 is stored with number 3
        // and number 13 with number 2.
        for (size_t i = 0; i < std::size(texts); ++i) {
            EXPECT_EQ(values[i].first, texts[i]);
            EXPECT_EQ(values[i].second, texts[(i + 3) % std::size(texts)]);
            EXPECT_EQ(reread.Read(key, texts[i]), texts[(i + 3) % std::size(texts)]);
        }
    }
    auto subKeys = reread.SubKeys("K");
    // Only direct children are listed, in sorted order, not in the order of writing: "K/with
    // space/[bracket]" contributes just "with space".
    EXPECT_EQ(subKeys, (std::vector<std::string>{" trailing ", "new\nline", "quote\"", "with space", "\xC3\xBC"}));
}

TEST_F(StoreTest, FileIsReadableText) {
    UserStore store(path_);
    store.Write("Software/Classes/Pelmorix.ProcessClass/CLSID", "", "{0A1B}");
    store.Write("Software/Application Settings/Pelmorix Nilo/Script Settings", "Start Mass", "100");
    std::string text = ReadBytes(path_);
    EXPECT_TRUE(text.starts_with("; ")) << text;
    // The value with the empty name is written as a bare @, which keeps it apart from a value
    // whose name is the character "@", written in quotes.
    EXPECT_NE(text.find("\n[Software/Classes/Pelmorix.ProcessClass/CLSID]\n@=\"{0A1B}\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[Software/Application Settings/Pelmorix Nilo/Script Settings]\n\"Start Mass\"=\"100\"\n"),
              std::string::npos)
        << text;
    // Parents implied by their subkeys get no empty sections of their own.
    EXPECT_EQ(text.find("[Software]"), std::string::npos) << text;

    // A file edited by hand: comments, blank lines, spaces around '=', CRLF line ends.
    WriteBytes(path_, "\xEF\xBB\xBF# edited\r\n\r\n  [A/B]  \r\n  \"x\" = \"1\"  \r\n; note\r\n@=\"d\"\r\n");
    // The byte order mark at the start and a comment opened by # are accepted as well. The store
    // object is the one that wrote the earlier content, so it must notice that the file has
    // changed.
    EXPECT_EQ(store.Read("A/B", "x"), "1");
    EXPECT_EQ(store.Read("A/B", ""), "d");
}

TEST_F(StoreTest, NamesCompareWithoutCaseAndKeepTheirWrittenCase) {
    UserStore store(path_);
    store.Write("Software/Classes/ABC", "Name", "1");
    EXPECT_EQ(store.Read("software/CLASSES/abc", "NAME"), "1");
    // This overwrites the value written above and does not add a second one. The key and the value
    // keep the spelling of their first writing, so Values still reports "Name", now with "2".
    store.Write("SOFTWARE/classes/abc", "name", "2");
    // The new key joins the existing "Classes", so that SubKeys below finds one child of
    // "software" and not two.
    store.Write("software/classes/Other", "v", "3");
    EXPECT_EQ(store.Values("Software/Classes/ABC"), (std::vector<std::pair<std::string, std::string>>{{"Name", "2"}}));
    EXPECT_EQ(store.SubKeys("software"), std::vector<std::string>{"Classes"});
    EXPECT_EQ(store.SubKeys("Software/Classes"), (std::vector<std::string>{"ABC", "Other"}));
    // Case folding is ASCII only: these are two different names.
    store.Write("Software/Classes/ABC", "\xC3\x9C", "upper");
    store.Write("Software/Classes/ABC", "\xC3\xBC", "lower");
    EXPECT_EQ(store.Read("Software/Classes/ABC", "\xC3\x9C"), "upper");
    EXPECT_EQ(store.Read("Software/Classes/ABC", "\xC3\xBC"), "lower");
    // Leading and trailing separators do not change the key; an empty part in between is refused.
    EXPECT_EQ(store.Read("/Software/Classes/ABC/", "name"), "2");
    EXPECT_SCRIPT_ERROR(store.Write("Software//ABC", "a", "b"), platform::errors::InvalidArgument,
                        "Invalid procedure call or argument: the key path \"Software//ABC\" has an empty part");
    // Once the outer separators are dropped, nothing is left of the path, which makes it the root.
    EXPECT_SCRIPT_ERROR(store.Write("/", "a", "b"), platform::errors::InvalidArgument,
                        "Invalid procedure call or argument: the store's root key cannot be changed");
}

TEST_F(StoreTest, DeleteTreeRemovesExactlyTheSubtree) {
    UserStore store(path_);
    // "A/BB" and "A/B!x" begin with the same characters as "A/B" but are its siblings. As '!'
    // sorts before '/', "A/B!x" even falls between "A/B" and "A/B/C" in plain byte order, so
    // neither a bare prefix test nor one unbroken range of sorted paths would pick out the
    // subtree. Each key stores its own path as its value, which makes a mix-up visible.
    for (const char* key : {"A/B", "A/B/C", "A/B/C/D", "A/BB", "A/B!x", "A/C", "AB"}) store.Write(key, "v", key);
    store.DeleteTree("a/b");
    for (const char* gone : {"A/B", "A/B/C", "A/B/C/D"}) EXPECT_FALSE(store.KeyExists(gone)) << gone;
    for (const char* kept : {"A/BB", "A/B!x", "A/C", "AB"}) EXPECT_EQ(store.Read(kept, "v"), kept);
    EXPECT_EQ(store.SubKeys("A"), (std::vector<std::string>{"B!x", "BB", "C"}));

    // The parent of a removed key stays, as an empty key, across a re-read.
    store.Write("P/Q", "v", "1");
    store.DeleteTree("P/Q");
    // New instances are used so that the empty parent must have been recorded in the file, not
    // just remembered by the store that did the deleting.
    EXPECT_TRUE(UserStore(path_).KeyExists("P"));
    EXPECT_TRUE(UserStore(path_).SubKeys("P").empty());

    // Missing keys and values are not errors, and change nothing.
    std::string before = ReadBytes(path_);
    store.DeleteTree("No/Such/Key");
    store.DeleteValue("A/C", "missing");
    store.DeleteValue("No/Such", "v");
    EXPECT_EQ(ReadBytes(path_), before);

    // Removing a key's last value does not remove the key.
    store.DeleteValue("a/c", "V");
    EXPECT_EQ(store.Read("A/C", "v"), std::nullopt);
    EXPECT_TRUE(store.KeyExists("A/C"));
}

TEST_F(StoreTest, CreatesFoldersPrivateAndTheFilePrivate) {
    std::string path = folder_ + "/x/y/store.ini";
    UserStore store(path);
    store.Write("K", "a", "1");
    // The word struct is needed here because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(stat((folder_ + "/x").c_str(), &info), 0);
    // Both missing folder levels are created by the first write, each open to its owner only. The
    // mask drops the file type bits from the mode.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder_ + "/x/y").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, DefaultPathAndTheSettingsView) {
    // PELMORIX_STORE names the file itself and is looked at first; the two other variables only
    // give folders under which a fixed path is added.
    setenv("PELMORIX_STORE", path_.c_str(), 1);
    EXPECT_EQ(UserStore::DefaultPath(), path_);
    EXPECT_EQ(platform::SettingsKey("Pelmorix Nilo", "Script Settings"),
              "Software/Application Settings/Pelmorix Nilo/Script Settings");
    EXPECT_EQ(platform::ReadSetting("Pelmorix Nilo", "Script Settings", "Mass Tolerance", "0.5"), "0.5");
    // Reading a setting that is absent returns the caller's default without storing it, so there
    // is still no file.
    EXPECT_FALSE(fs::exists(path_));
    platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Mass Tolerance", "0.25");
    EXPECT_EQ(platform::ReadSetting("pelmorix nilo", "script settings", "mass tolerance", "0.5"), "0.25");
    EXPECT_EQ(UserStore(path_).Read("Software/Application Settings/Pelmorix Nilo/Script Settings", "Mass Tolerance"),
              "0.25");

    unsetenv("PELMORIX_STORE");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(UserStore::DefaultPath(), "/cfg/pelmorix/store.ini");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // relative XDG folders are ignored
    EXPECT_EQ(UserStore::DefaultPath(), "/home/someone/.config/pelmorix/store.ini");
    // An empty PELMORIX_STORE counts as not set, and the path falls back to the one under HOME.
    setenv("PELMORIX_STORE", "", 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserStore::Current().Path(), "/home/someone/.config/pelmorix/store.ini");
}

// The file is shown as it stands and never overwritten until it is mended.
TEST_F(StoreTest, CorruptFileNamesFileAndLineAndStaysUntouched) {
    struct Case {
        const char* text;
        int line;
        const char* what;
    };
    const Case cases[] = {
        {"\"a\"=\"1\"\n", 1, "a value before the first [key] line"},
        {"; c\n[k]\n\"a\"=\"1\"\n\"b\" \"2\"\n", 4, "expected = after the value name"},
        {"[k]\n\"a\"=\"1\n", 2, "a quoted text without its closing \""},
        {"[k]\n\"a\"=\"\\q\"\n", 2, "unknown escape \\q"},
        {"[k]\n\"a\"=\"\\x4\"\n", 2, "\\x must be followed by two hexadecimal digits"},
        {"[k]\n\"a\"=\"1\\\n", 2, "a \\ at the end of the line"},
        {"[k\n", 1, "a [key] line without its closing ]"},
        {"[]\n", 1, "a [key] line without a key path"},
        {"[a//b]\n", 1, "the key path \"a//b\" has an empty part"},
        {"[k]\n\"A\"=\"1\"\n\"a\"=\"2\"\n", 3, "the value \"a\" appears twice in [k]"},
        {"[k]\n@=\"1\"\n\n[K]\n@=\"2\"\n", 5, "the value @ appears twice in [k]"},
        {"[k]\n\"a\"=\"1\" x\n", 2, "unexpected text after the value"},
        {"[k]\n\"a\"=1\n", 2, "expected a quoted value after ="},
        {"[k]\nhello\n", 2, "expected a quoted value name or @ at the start of the line"},
    };
    for (const auto& c : cases) {
        WriteBytes(path_, c.text);
        std::string expected = "Path/File access error: " + path_ + ", line " + std::to_string(c.line) + ": " + c.what;
        UserStore store(path_);
        // Reading, looking up, writing and deleting must all fail with the same text. The two that
        // change the store have to parse the file before replacing it, or they would wipe out what
        // the user could still mend.
        EXPECT_SCRIPT_ERROR(store.Read("k", "a"), platform::errors::FileAccess, expected);
        EXPECT_SCRIPT_ERROR(store.KeyExists("k"), platform::errors::FileAccess, expected);
        EXPECT_SCRIPT_ERROR(store.Write("k", "a", "new"), platform::errors::FileAccess, expected);
        EXPECT_SCRIPT_ERROR(store.DeleteTree("k"), platform::errors::FileAccess, expected);
        EXPECT_EQ(ReadBytes(path_), c.text);
        EXPECT_TRUE(Temporaries().empty());
    }
}

TEST_F(StoreTest, WriteIntoAFileInsteadOfAFolderFails) {
    WriteBytes(folder_ + "/plain", "not a folder");
    UserStore store(folder_ + "/plain/store.ini");
    // For a reader, a path that runs through a plain file is the same as a store that does not
    // exist; only the write has to report it.
    EXPECT_EQ(store.Read("K", "a"), std::nullopt);
    EXPECT_SCRIPT_ERROR(store.Write("K", "a", "1"), platform::errors::FileAccess,
                        "Path/File access error: cannot create the folder " + folder_ + "/plain: Not a directory");
    EXPECT_EQ(ReadBytes(folder_ + "/plain"), "not a folder");
}

TEST_F(StoreTest, ReadOnlyFolderFailsAndKeepsTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root; the other failure tests cover it";
    UserStore store(path_);
    store.Write("K", "a", "old");
    std::string before = ReadBytes(path_);
    // Mode 0500 takes away the right to create files in the folder, while the store file's own
    // mode still allows writing. The write goes through a new temporary file, so it has to fail.
    ASSERT_EQ(chmod(folder_.c_str(), 0500), 0);
    EXPECT_SCRIPT_ERROR_NUMBER(store.Write("K", "a", "new"), platform::errors::FileAccess);
    chmod(folder_.c_str(), 0700);
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_TRUE(Temporaries().empty());
}

// Works for root too: the temporary file's name is taken by a folder.
TEST_F(StoreTest, UnwritableTemporaryFailsAndKeepsTheFile) {
    UserStore store(path_);
    store.Write("K", "a", "old");
    std::string before = ReadBytes(path_);
    // A writer names its temporary after its own process id. The write below happens in this
    // process, so the name is known beforehand.
    std::string temporary = path_ + ".tmp." + std::to_string(getpid());
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    EXPECT_SCRIPT_ERROR(store.Write("K", "a", "new"), platform::errors::FileAccess,
                        "Path/File access error: cannot write " + temporary + ": Is a directory");
    EXPECT_EQ(ReadBytes(path_), before);
    rmdir(temporary.c_str());
    EXPECT_EQ(store.Read("K", "a"), "old");
}

// A read-only store is refused with the store's error, whoever runs the writer (root included), and stays
// the very file it was.
TEST_F(StoreTest, ReadOnlyStoreIsRefusedAndKept) {
    UserStore store(path_);
    store.Write("K", "a", "old");
    const std::string before = ReadBytes(path_);
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    // The inode number is taken down before the attempts. A file replaced by renaming another over
    // it would get a different one, even if its content and mode were the same.
    struct stat was {};
    ASSERT_EQ(stat(path_.c_str(), &was), 0);
    const std::string expected = "Path/File access error: " + path_ + " is read-only (mode 0444); nothing was written";
    // Replacing a file by a rename needs write permission on the folder only, so the system would
    // not stop it here; the refusal has to come from the store looking at the file's mode.
    EXPECT_SCRIPT_ERROR(store.Write("K", "a", "new"), platform::errors::FileAccess, expected);
    EXPECT_SCRIPT_ERROR(store.DeleteTree("K"), platform::errors::FileAccess, expected);
    struct stat is {};
    ASSERT_EQ(stat(path_.c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino) << "the file was replaced";
    EXPECT_EQ(is.st_mode & 0777, 0444u);
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_EQ(store.Read("K", "a"), "old");
}

// A store reached through links is written through them: the links stay, the file they end at changes.
TEST_F(StoreTest, StoreReachedThroughALinkIsWrittenThroughIt) {
    ASSERT_EQ(mkdir((folder_ + "/real").c_str(), 0700), 0);
    const std::string target = folder_ + "/real/target.ini";
    UserStore(target).Write("K", "a", "1");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);  // the user's choice, which a write keeps
    ASSERT_EQ(symlink("real/target.ini", (folder_ + "/middle.ini").c_str()), 0);  // relative to its folder
    ASSERT_EQ(symlink((folder_ + "/middle.ini").c_str(), path_.c_str()), 0);
    UserStore store(path_);
    // Two writes, because the first could succeed and still put a plain file in the place of a
    // link; the second would then no longer reach the target.
    for (const char* value : {"2", "3"}) {
        store.Write("K", "a", value);
        EXPECT_EQ(UserStore(target).Read("K", "a"), value);
    }
    struct stat info {};
    // lstat describes the link itself, where stat would follow it to the target.
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(lstat((folder_ + "/middle.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // The lock is named after the file at the end of the links, so writers that reach the store by
    // different names still meet at one lock.
    EXPECT_TRUE(fs::exists(target + ".lock"));
    EXPECT_FALSE(fs::exists(path_ + ".lock"));
    EXPECT_TRUE(Temporaries().empty());
}

// A link in the lock file's place is never followed: the write fails naming it, and nothing appears or
// changes where it points.
TEST_F(StoreTest, LockFileThatIsALinkIsRefused) {
    const std::string victim = folder_ + "/victim";
    // In the first round the link points at nothing, where opening it for creation would make the
    // victim; in the second it points at a file whose content could be harmed.
    for (bool victimExists : {false, true}) {
        if (victimExists) WriteBytes(victim, "precious");
        // Removes the link left by the round before; fs::remove takes away the link and not the
        // file it points to.
        fs::remove(path_ + ".lock");
        ASSERT_EQ(symlink(victim.c_str(), (path_ + ".lock").c_str()), 0);
        EXPECT_SCRIPT_ERROR(UserStore(path_).Write("K", "a", "1"), platform::errors::FileAccess,
                            "Path/File access error: the lock file " + path_ + ".lock is a symbolic link; remove it");
        EXPECT_EQ(fs::exists(victim), victimExists);
        if (victimExists) {
            EXPECT_EQ(ReadBytes(victim), "precious");
        }
        EXPECT_FALSE(fs::exists(path_));
    }
}

// Clean-up takes only the writers' own temporaries, "<store>.tmp.<process id>".
TEST_F(StoreTest, StaleTemporaryCleanUpTakesOnlyItsOwnNames) {
    // Each name misses the pattern in its own way: letters, digits followed by a letter, nothing
    // at all, a minus sign, and another store's name.
    const std::vector<std::string> users = {"store.ini.tmp.important", "store.ini.tmp.12a", "store.ini.tmp.",
                                            "store.ini.tmp.-1", "other.ini.tmp.123"};
    for (const std::string& name : users) WriteBytes(folder_ + "/" + name, "mine");
    // The number lies above the largest process id Linux hands out, so no running writer can own
    // this temporary.
    WriteBytes(path_ + ".tmp.99999999", "stale");
    UserStore(path_).Write("K", "a", "1");
    EXPECT_FALSE(fs::exists(path_ + ".tmp.99999999"));
    for (const std::string& name : users) EXPECT_EQ(ReadBytes(folder_ + "/" + name), "mine") << name;
}

// A writer stopped while holding the lock: the next one waits a bounded time, then fails naming the lock;
// once the holder is gone, writing works again.
TEST_F(StoreTest, StoppedLockHolderMakesWritersFailAfterABoundedWait) {
    const std::string lock = path_ + ".lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child only takes the lock and stops. It leaves through _exit, so that it does not run
    // the exit handlers or flush the output buffers it copied from the test process.
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        // The byte tells the parent that the lock is held. Without it the parent might try to
        // write before the child has got that far.
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        // A stopped process keeps its open descriptors, and with them the lock.
        raise(SIGSTOP);
        _exit(0);
    }
    // With its own write end closed, the parent gets an end of file if the child fails before
    // sending the byte, instead of waiting for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    // The second argument bounds the wait for the lock; the error text below gives the same 500 ms
    // as 0.5 s.
    UserStore store(path_, std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_SCRIPT_ERROR(store.Write("K", "a", "1"), platform::errors::FileAccess,
                        "Path/File access error: the lock " + lock +
                            " is still held by another process after 0.5 s (a program stopped while saving?); "
                            "nothing was written");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the writer really waited. The upper one is wide, so that a slow
    // machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(path_));

    // SIGKILL also ends a stopped process, and the lock goes when its descriptor is closed.
    // Waiting for the child makes sure this has happened before the next write.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    store.Write("K", "a", "1");
    EXPECT_EQ(store.Read("K", "a"), "1");
}

// Reads keep the parsed file only while it is the same version: a replacement and an edit in place that
// keeps the size are both seen at once.
TEST_F(StoreTest, ReadsSeeEveryNewVersionOfTheFile) {
    UserStore store(path_);
    store.Write("K", "a", "1");
    EXPECT_EQ(store.Read("K", "a"), "1");
    // The new version is prepared under another name and renamed over the store, so the path leads
    // to a different file of the same size.
    WriteBytes(path_ + ".new", "[K]\n\"a\"=\"2\"\n");
    ASSERT_EQ(rename((path_ + ".new").c_str(), path_.c_str()), 0);
    EXPECT_EQ(store.Read("K", "a"), "2");
    {
        // Opening for both input and output keeps the content, where output alone would cut the
        // file to nothing.
        std::fstream inPlace(path_, std::ios::in | std::ios::out | std::ios::binary);
        // The search finds the opening quote at offset 8, so the write position is 9, the digit
        // itself. One character replaces another and the file stays 12 bytes long. The block
        // closes the stream, which puts the change in the file before the next read.
        inPlace.seekp(static_cast<std::streamoff>(ReadBytes(path_).find("\"2\"") + 1));
        inPlace << '3';
    }
    EXPECT_EQ(store.Read("K", "a"), "3");
    fs::remove(path_);
    EXPECT_EQ(store.Read("K", "a"), std::nullopt);
}

// Starts a program; with `output`, its standard output goes to that descriptor.
pid_t Spawn(const std::vector<std::string>& arguments, int output = -1) {
    std::vector<char*> argv;
    // posix_spawn takes pointers to non-const characters but does not change the texts. They are
    // borrowed from the arguments, which outlive the call.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    pid_t pid = -1;
    // The first argument is both the program's path and its argv[0], and the child inherits this
    // process's environment. posix_spawn returns an error number on failure; the caller sees that
    // as -1.
    int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// Follows the shell's convention for a process ended by a signal: 128 plus the signal number, so
// SIGKILL, which is 9, gives 137. If waitpid fails, the result is -1.
int WaitExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A full disk, simulated with a file size limit, which binds root as well. The writer runs in a process
// of its own so the limit touches nothing else.
TEST_F(StoreTest, FailedWriteOfTheDataKeepsTheFileAndLeavesNoTemporary) {
    UserStore store(path_);
    store.Write("K", "a", "old");
    std::string before = ReadBytes(path_);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = Spawn({PELMORIX_STORE_WRITER, "limited", path_, "K", "a", "4096", "20000"}, fds[1]);
    // The child has its own copy of the write end. This one must be closed, or the loop below
    // would wait for ever for the end of the output.
    close(fds[1]);
    std::string output;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    close(fds[0]);
    ASSERT_GT(pid, 0);
    // The writer exits with 0 although its write fails, because it reports the store's error on
    // its standard output, number first.
    EXPECT_EQ(WaitExitCode(pid), 0);
    // The temporary carries the writer's process id, the one Spawn returned. "File too large" is
    // the system's text for the error a write past the file size limit gives.
    EXPECT_EQ(output, "75 Path/File access error: cannot write " + path_ + ".tmp." + std::to_string(pid) +
                          ": File too large\n");
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(StoreTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kWrites = 250;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Every process has a key of its own, but all keys share one file. A writer that saved on
        // the basis of an outdated reading would drop values of the others, and the counts below
        // would come out short.
        pid_t pid =
            Spawn({PELMORIX_STORE_WRITER, "distinct", path_, "Writers/P" + std::to_string(w), std::to_string(kWrites)});
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    // This process writes at the same time through threads, which must exclude each other as well.
    std::string localError;
    std::thread local([&] {
        // An exception that leaves a thread's function ends the whole program, so the error is
        // carried out as text and checked once the thread has been joined.
        try {
            UserStore store(path_);
            for (int i = 0; i < kWrites; ++i)
                store.Write("Writers/Local", "n" + std::to_string(i), "v" + std::to_string(i));
        } catch (const platform::ScriptError& e) {
            localError = e.Description();
        }
    });
    local.join();
    EXPECT_EQ(localError, "");
    for (pid_t pid : writers) EXPECT_EQ(WaitExitCode(pid), 0);

    UserStore store(path_);
    // Four processes and the local thread make five keys, each with 250 values that must still be
    // in the order of writing.
    EXPECT_EQ(store.SubKeys("Writers").size(), kWriters + 1u);
    for (const std::string& key : store.SubKeys("Writers")) {
        auto values = store.Values("Writers/" + key);
        ASSERT_EQ(values.size(), static_cast<size_t>(kWrites)) << key;
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(values[i].first, "n" + std::to_string(i));
            EXPECT_EQ(values[i].second, "v" + std::to_string(i));
        }
    }
    EXPECT_TRUE(Temporaries().empty());
}

// A writer killed at any moment leaves the old file or the new one: the store parses, the other keys are
// intact, and the key being written holds the value from before or one the writer completed.
TEST_F(StoreTest, WriterKilledAtRandomMomentsLeavesOldOrNewValue) {
    UserStore store(path_);
    // The quotes and the line break must be escaped in the file, so a damaged rewrite of this
    // value is likely to show.
    const std::string sentinel = "kept \"as\" it\nwas";
    store.Write("Sentinel", "value", sentinel);
    // The seed fixes the delays, not the exact moment at which each writer is hit, which still
    // depends on scheduling.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delayMicroseconds(0, 40000);
    long last = -1;  // index of the payload in the store, -1 for none yet
    int progressed = 0;
    // The loop counter hides the system function of the same name, which is why the call below is
    // written with a leading ::.
    for (int kill = 0; kill < 40; ++kill) {
        // Each writer starts counting just past the last payload seen, so the index found tells
        // which round wrote it. With last at 7 the writer starts at 8: finding 7 means it was
        // killed before completing a write, and 8 or more means it got through.
        long start = last + 1;
        pid_t pid = Spawn({PELMORIX_STORE_WRITER, "loop", path_, "Loop/Key", "payload", std::to_string(start)});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(pid, SIGKILL);
        // An exit status of 137 shows that the writer was still running when the signal came, so
        // the kill did interrupt its loop.
        EXPECT_EQ(WaitExitCode(pid), 128 + SIGKILL) << "the writer ended by itself";

        ASSERT_NO_THROW(store.Read("Sentinel", "value")) << "after kill " << kill;
        EXPECT_EQ(store.Read("Sentinel", "value"), sentinel);
        std::optional<std::string> value = store.Read("Loop/Key", "payload");
        // The value may be missing only as long as no round has completed a write; after that,
        // losing it would mean losing the old file.
        if (!value) {
            EXPECT_EQ(last, -1) << "the value vanished after kill " << kill;
            continue;
        }
        // The payload can be checked from its own text: without an index it is not one the writer
        // produced whole.
        std::optional<long> index = StorePayloadIndex(*value);
        ASSERT_TRUE(index.has_value()) << "a torn value after kill " << kill;
        EXPECT_TRUE(*index == last || *index >= start) << *index << " after " << last;
        if (*index != last) ++progressed;
        last = *index;
    }
    // Guards against an empty success: if every writer died before its first write, the checks
    // above would hold without having tested anything.
    EXPECT_GT(progressed, 0) << "no writer got as far as one write before it was killed";

    // Writers killed mid-write leave their temporary files; the next write clears them away.
    store.Write("Sentinel", "after", "1");
    EXPECT_TRUE(Temporaries().empty());
}

}  // namespace
