// The viewer's guards as tables: which Host headers name it, which tokens match, which paths it opens, and the
// private folders it writes into.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "../cli/Program.h"
#include "halvorin/view/FileCatalog.h"
#include "halvorin/view/PrivateFolder.h"
#include "halvorin/view/Security.h"

namespace view_test {
namespace {

using cli_test::TempDir;
namespace fs = std::filesystem;
using halvorin::view::FileCatalog;

TEST(ViewSecurity, HostHeaderMustNameThisServer) {
    struct Case {
        const char* host;
        const char* bind;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"localhost:8080", "127.0.0.1", true},
        {"127.0.0.2:8080", "127.0.0.1", true},  // another loopback address still names this machine
        {"[::1]:8080", "127.0.0.1", true},
        {"localhost.:8080", "127.0.0.1", false},  // a name resolved by DNS, which a rebinding attack controls
        {"attacker.example:8080", "127.0.0.1", false},
        {"127.0.0.1.nip.io:8080", "127.0.0.1", false},
        {"192.168.1.5:8080", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", false},  // no port
        {"127.0.0.1:80", "127.0.0.1", false},
        {"127.0.0.1:08080", "127.0.0.1", false},
        {"127.0.0.1:8080x", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {":8080", "127.0.0.1", false},
        {"[::1]:8080", "::1", true},
        {"[::1]", "::1", false},
        {"::1:8080", "::1", false},  // an IPv6 address without its brackets
        {"[::1:8080", "::1", false},
        {"[127.0.0.1]:8080", "127.0.0.1", false},
        {"[fe80::1]:8080", "::1", false},
        // Bound to every address: any address of the machine, still no name.
        {"192.168.1.5:8080", "0.0.0.0", true},
        {"[fe80::1]:8080", "0.0.0.0", true},
        {"localhost:8080", "0.0.0.0", true},
        {"attacker.example:8080", "0.0.0.0", false},
        {"[2001:db8::1]:8080", "::", true},
        {"rebind.attacker.example:8080", "::", false},
        {"192.168.1.5:8081", "0.0.0.0", false},
        // Bound to one address: that one or the loopback.
        {"192.168.1.5:8080", "192.168.1.5", true},
        {"192.168.1.6:8080", "192.168.1.5", false},
        {"127.0.0.1:8080", "192.168.1.5", true},
    };
    // The port is handed over as the number 8080, so the text after the host has to spell exactly
    // that. "08080" and "8080x" are refused, although a lenient number parser would read 8080 from
    // both.
    for (const Case& c : cases)
        EXPECT_EQ(halvorin::view::HostAllowed(c.host, c.bind, 8080), c.allowed)
            << "Host: " << c.host << " bound to " << c.bind;
}

TEST(ViewSecurity, TokenMatchesOnlyWhole) {
    const std::string token = halvorin::view::NewToken();
    // The rows below rely on this length: substr(0, 63) is a prefix one character short only if
    // the token has 64.
    ASSERT_EQ(token.size(), 64u);
    std::string wrongLast = token;
    // Picking '1' when the last character is '0', and '0' otherwise, makes the copy differ
    // whatever the token ends in. A fixed replacement would sometimes equal the original.
    wrongLast.back() = wrongLast.back() == '0' ? '1' : '0';
    std::string upper = token;
    // The character goes through unsigned char because toupper is undefined for negative values
    // other than EOF. The upper-case row expects a mismatch, so it relies on the token holding at
    // least one lower-case letter.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string given;
        bool same;
    } cases[] = {
        {"the token", token, true},
        {"a prefix", token.substr(0, 63), false},
        {"half of it", token.substr(0, 32), false},
        {"a wrong token of the right length", wrongLast, false},
        {"the token and more", token + "0", false},
        {"none", "", false},
        {"upper case", upper, false},
    };
    for (const Case& c : cases) EXPECT_EQ(halvorin::view::SameSecret(c.given, token), c.same) << c.what;
    EXPECT_NE(halvorin::view::NewToken(), token);
}

// A served folder with a data file, a text file, and links and paths that lead out of it.
struct Served {
    // Members are initialised in the order of declaration, so dir has to stand before given and
    // outside, which are built from it.
    TempDir dir;
    fs::path given = dir / "given", outside = dir / "outside";
    Served() {
        fs::create_directories(given / "sub");
        fs::create_directories(outside);
        // The file outside has the same extension as the accepted ones, so a refusal of it comes
        // from its place and not its name. For notes.txt it is the other way round.
        for (const fs::path& p : {given / "a.mzML", given / "sub" / "c.mzML", outside / "b.mzML", given / "notes.txt"})
            cli_test::WriteFile(p, "<mzML/>");
        fs::create_symlink(outside / "b.mzML", given / "out.mzML");
        fs::create_symlink(given / "a.mzML", given / "in.mzML");
        fs::create_directory_symlink(outside, given / "outdir");
    }
    // The temporary folder may itself be reached through a link, so expected paths are made
    // canonical before comparing. fs::canonical throws for a path that does not exist, so this
    // takes only paths that are there.
    std::string Canonical(const fs::path& p) const { return fs::canonical(p).string(); }
};

TEST(ViewSecurity, OnlyDataFilesInsideTheServedFolderResolve) {
    const Served s;
    const FileCatalog catalog({s.given.string()});
    struct Case {
        std::string path;
        std::optional<std::string> resolved;
    } cases[] = {
        {(s.given / "a.mzML").string(), s.Canonical(s.given / "a.mzML")},
        {(s.given / "sub" / ".." / "a.mzML").string(), s.Canonical(s.given / "a.mzML")},
        {(s.given / "in.mzML").string(), s.Canonical(s.given / "a.mzML")},  // a link that stays inside
        {(s.given / ".." / "outside" / "b.mzML").string(), std::nullopt},
        {(s.given / "sub" / ".." / ".." / "outside" / "b.mzML").string(), std::nullopt},
        {(s.given / "out.mzML").string(), std::nullopt},           // a link out
        {(s.given / "outdir" / "b.mzML").string(), std::nullopt},  // through a linked folder
        {(s.given / "notes.txt").string(), std::nullopt},
        {(s.given / "none.mzML").string(), std::nullopt},
        {s.given.string(), std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals checks both the refusal and the exact path given back: "sub/../a.mzML"
    // and the link in.mzML must both come out as the canonical path of a.mzML.
    for (const Case& c : cases) EXPECT_EQ(catalog.Resolve(c.path), c.resolved) << c.path;
    // The comparison includes the order, a.mzML before sub/c.mzML. in.mzML is missing here
    // although Resolve accepts it, so listing is stricter than resolving.
    EXPECT_EQ(catalog.List().files,
              (std::vector<std::string>{s.Canonical(s.given / "a.mzML"), s.Canonical(s.given / "sub" / "c.mzML")}))
        << "links are not listed";
}

// The path keeps its text while the thing behind it changes, so this passes only if Resolve looks
// at the file system again instead of relying on what List found.
TEST(ViewSecurity, FileReplacedByALinkAfterTheListingNoLongerResolves) {
    const Served s;
    const FileCatalog catalog({s.given.string()});
    const std::vector<std::string> listed = catalog.List().files;
    const std::string listedFile = s.Canonical(s.given / "sub" / "c.mzML");
    // Without this check the refusal at the end could pass merely because the file had never been
    // listed.
    ASSERT_NE(std::find(listed.begin(), listed.end(), listedFile), listed.end());
    fs::remove(listedFile);
    fs::create_symlink(s.outside / "b.mzML", listedFile);
    EXPECT_EQ(catalog.Resolve(listedFile), std::nullopt);
}

TEST(ViewSecurity, ListNamesTheFilesWhoseNamesAreNotUtf8) {
    const Served s;
    // The byte 0xFF cannot occur in UTF-8, while 0x1B is a valid but unprintable control
    // character. The expected text below shows both escaped.
    cli_test::WriteFile(s.given / "bad\xFF\x1B.mzML", "<mzML/>");
    const FileCatalog::Listing listing = FileCatalog({s.given.string()}).List();
    EXPECT_EQ(listing.files.size(), 2u) << "the others are listed";
    ASSERT_EQ(listing.unshown.size(), 1u);
    // Each of the two bytes becomes a backslash, an x and two lower-case hex digits, and the rest
    // of the name stays readable.
    EXPECT_EQ(listing.unshown[0], s.Canonical(s.given) + "/bad\\xff\\x1b.mzML");
}

// TMPDIR pointed at a folder of the test's own while it lives.
struct TempDirectory {
    TempDir dir;
    // The value is copied into a string before the constructor body calls setenv, which may
    // invalidate the pointer from getenv. An unset and an empty TMPDIR are both kept as "", so
    // both end up unset afterwards.
    std::string previous = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    TempDirectory() { ::setenv("TMPDIR", dir.Path().c_str(), 1); }
    // This body runs before the member dir is destroyed, so TMPDIR stops naming the folder first.
    ~TempDirectory() {
        if (previous.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previous.c_str(), 1);
    }
};

TEST(ViewSecurity, PrivateFoldersAreFreshAndClosedToOthers) {
    const TempDirectory tmp;
    const fs::path a = halvorin::view::MakePrivateTempFolder("halvorin-view-");
    const fs::path b = halvorin::view::MakePrivateTempFolder("halvorin-view-");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), tmp.dir.Path());
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(a.filename().string().rfind("halvorin-view-", 0), 0u) << a;
    EXPECT_NE(a.filename().string(), "halvorin-view-" + std::to_string(::getpid())) << "not predictable";
    struct stat st {};
    // lstat describes the entry itself, so a link to a private folder would not pass for one.
    ASSERT_EQ(::lstat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    {
        const halvorin::view::PrivateTempFolder scoped("halvorin-open-");
        // The file makes the folder non-empty, so its removal at the end of the block has to take
        // the contents along.
        cli_test::WriteFile(scoped.Path() / "open.html", "x");
        ASSERT_TRUE(fs::exists(scoped.Path()));
    }
    // a and b are still there and account for the 2; a scoped folder left behind would make it 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.dir.Path()), fs::directory_iterator()), 2) << "removed";
}

TEST(ViewSecurity, FoldersNotPrivateToTheUserAreRefused) {
    const TempDir dir;
    fs::create_directory(dir / "open");
    // The mode 0755 is set explicitly, so the umask of the test run cannot turn this folder into a
    // private one.
    fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "private");
    fs::permissions(dir / "private", fs::perms::owner_all);
    // The link leads to the very folder that is accepted under its own name, so it can be refused
    // only for being a link.
    fs::create_directory_symlink(dir / "private", dir / "link");
    cli_test::WriteFile(dir / "file", "x");
    struct Case {
        fs::path folder;
        const char* why;  // empty: accepted
    } cases[] = {
        {dir / "private", ""},
        {dir / "open", "is open to other users"},
        {dir / "link", "is not a folder of its own"},
        {dir / "file", "is not a folder of its own"},
        {dir / "none", "No such file"},
    };
    for (const Case& c : cases) {
        std::string why;
        try {
            halvorin::view::CheckPrivateFolder(c.folder);
        } catch (const std::runtime_error& e) {
            why = e.what();
        }
        // The accepted row needs its own branch: searching for an empty text succeeds in any
        // message, so find would let an unexpected refusal pass.
        if (*c.why == '\0')
            EXPECT_EQ(why, "") << c.folder;
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << c.folder << ": " << why;
    }
    if (::geteuid() == 0) {  // only root can give a folder to another user
        fs::create_directory(dir / "theirs");
        // The mode is the accepted 0700, which leaves the owner as the one reason for refusal.
        fs::permissions(dir / "theirs", fs::perms::owner_all);
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_THROW(halvorin::view::CheckPrivateFolder(dir / "theirs"), std::runtime_error);
    }
}

}  // namespace
}  // namespace view_test
