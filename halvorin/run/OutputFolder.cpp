/*
 * Gives one run at a time the use of an output folder and brings its files in together. The
 * constructor makes the folder, locks it, clears dead runs' leftovers and creates a staging
 * folder, in that order, because the lock file lives inside the folder and the clearing should
 * happen under the lock. The run then writes to the Staged paths and calls Publish, which moves
 * them to their Final ones. Whatever was not published goes with the staging folder in the
 * destructor. CheckOutputFolder works without any of this and creates nothing.
 */
#include "halvorin/run/OutputFolder.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "halvorin/run/OutputFormats.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/NativeFile.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::run {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view StagingPrefix = ".halvorin-staging-";

// "PID-N" with both parts decimal and nothing else; the process id, or 0 when the text is not of that form.
unsigned long OwnerOf(std::string_view suffix) {
    // "4121-0" gives 4121; "4121-", "-0" and "4121-0.bak" give 0.
    const size_t dash = suffix.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == suffix.size()) return 0;
    auto digits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(suffix.substr(0, dash)) || !digits(suffix.substr(dash + 1))) return 0;
    unsigned long pid = 0;
    const auto [end, fault] = std::from_chars(suffix.data(), suffix.data() + dash, pid);
    // Digits alone may still be too large for the type, and that also gives 0.
    return fault == std::errc() && end == suffix.data() + dash ? pid : 0;
}

[[noreturn]] void Fail(const std::string& what, const std::error_code& error) {
    throw util::ExportError(what + ": " + error.message());
}

}  // namespace

const std::vector<std::string>& RunOutputNames() {
    // Built once, on first use, in the order of the table's rows, so the returned reference stays
    // valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> files;
        for (const OutputFormat& format : OutputFormats()) files.emplace_back(format.file);
        return files;
    }();
    return names;
}

void CheckOutputFolder(const std::string& path) {
    fs::path at = util::os::PathFromUtf8(path);
    if (at.empty()) throw std::invalid_argument("--out is empty");
    // Climbs from the full path to the nearest part that exists: for out/a/b where `out` is a
    // file, the message names `out` as the obstacle.
    for (;;) {
        std::error_code error;
        const fs::file_status status = fs::status(at, error);
        if (fs::exists(status)) {
            if (fs::is_directory(status)) return;
            throw std::invalid_argument("--out '" + path + "': " + util::os::Utf8FromPath(at) +
                                        " exists and is not a folder");
        }
        if (!at.has_parent_path() || at.parent_path() == at) return;  // nothing of it exists: created later
        at = at.parent_path();
    }
}

bool OutputFolder::IsStale(std::string_view entry, const std::vector<std::string>& outputs) {
    unsigned long owner = 0;
    if (entry.starts_with(StagingPrefix)) {
        owner = OwnerOf(entry.substr(StagingPrefix.size()));
    } else {
        // The length test asks for at least one character after ".tmp-", and the name must be one
        // of `outputs`, so a stranger's temporary file is left alone.
        for (const std::string& name : outputs)
            if (entry.size() > name.size() + 5 && entry.starts_with(name) && entry.substr(name.size(), 5) == ".tmp-")
                owner = OwnerOf(entry.substr(name.size() + 5));
    }
    // An owner of 0 means the entry does not follow this naming, and it is kept. So is an entry
    // whose process id is in use, even if another program has since received that number.
    return owner != 0 && owner != util::native::ProcessId() && !system::ProcessMayBeAlive(owner);
}

OutputFolder::OutputFolder(const std::string& path, const system::LockWait& wait, const std::string& holder)
    : path_(path) {
    const fs::path folder = util::os::PathFromUtf8(path);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) Fail("cannot create the output folder " + path, error);
    // Must precede the clearing and the staging folder; if a later step throws, this member's
    // destruction still lets go of the lock.
    lock_ = std::make_unique<system::FolderLock>(path, wait, holder);

    const std::vector<std::string>& known = RunOutputNames();
    // Clearing is done as far as it goes: a listing that fails ends the loop without failing the
    // run.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = util::os::Utf8FromPath(it->path().filename());
        if (!IsStale(name, known)) continue;
        // Kept apart from `error`, which the loop's condition reads, so that one leftover that
        // cannot be removed does not end the clearing.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }

    // Tells apart the staging folders of several OutputFolder objects in one process, even when
    // threads create them at once.
    static std::atomic<unsigned> counter{0};
    staging_ = util::os::Utf8FromPath(folder / (std::string(StagingPrefix) + std::to_string(util::native::ProcessId()) +
                                                "-" + std::to_string(counter++)));
    fs::create_directory(util::os::PathFromUtf8(staging_), error);
    if (error) Fail("cannot create the staging folder " + staging_, error);
}

OutputFolder::~OutputFolder() {
    std::error_code ignored;
    // Runs while the lock is still held, since members are destroyed only after this body.
    if (!staging_.empty()) fs::remove_all(util::os::PathFromUtf8(staging_), ignored);
}

std::string OutputFolder::Staged(std::string_view name) const {
    return util::os::Utf8FromPath(util::os::PathFromUtf8(staging_) / util::os::PathFromUtf8(std::string(name)));
}

std::string OutputFolder::Final(std::string_view name) const {
    return util::os::Utf8FromPath(util::os::PathFromUtf8(path_) / util::os::PathFromUtf8(std::string(name)));
}

void OutputFolder::Publish(const std::vector<std::string>& outputs, const std::string& record) {
    // Declared first so that it is destroyed last: the signals stay held until the moves are over
    // or one has thrown.
    const system::SignalsHeld held;
    std::error_code error;
    auto staged = [&](const std::string& name) { return fs::exists(util::os::PathFromUtf8(Staged(name)), error); };
    auto take = [&](const std::string& name) {
        if (staged(name)) {
            util::native::MoveOver(Staged(name), Final(name));
            return;
        }
        // Removing a file that is not there is no error, so a first run into an empty folder
        // passes.
        fs::remove(util::os::PathFromUtf8(Final(name)), error);
        if (error) Fail("cannot remove the previous run's " + Final(name), error);
    };
    // From here until the last step the folder has no record, so a failure in between cannot leave
    // an old record beside new files.
    fs::remove(util::os::PathFromUtf8(Final(record)), error);
    if (error) Fail("cannot remove the previous run's " + Final(record), error);
    // `outputs` may include the record itself; moving it in this loop could put it in place before
    // the files it belongs with.
    for (const std::string& name : outputs)
        if (name != record) take(name);
    take(record);
}

std::string WaitingForFolderLine(std::string_view program, const std::string& folder, const std::string& holder) {
    return std::string(program) + ": waiting for the output folder " + folder + ", in use by " + holder +
           " (Ctrl-C stops waiting)\n";
}

}  // namespace halvorin::run
