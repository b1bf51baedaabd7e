// A session keeps the files it showed open: a second pane on one reuses its index and its TIC, a file
// changed on disk is read afresh, and a released file is let go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/Tic.h"
#include "halvorin/objects/HostSession.h"

namespace {

namespace fs = std::filesystem;
using halvorin::objects::HostSession;

std::string Fixture(const std::string& name) {
    return std::string(PELMORIX_SOURCE_DIR) + "/tests/halvorin/data/fixtures/" + name;
}

class HeldFiles : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("halvorin-held-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "run.mzML").string();
        fs::copy_file(Fixture("features.mzML"), path, fs::copy_options::overwrite_existing);
    }
    void TearDown() override {
        halvorin::data::ClearCache();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    size_t TicPoints(const HostSession& session, size_t pane) const {
        return session.Snapshot().panes.at(pane).traces.at(0).xMinutes.size();
    }

    fs::path dir;
    std::string path;
};

TEST_F(HeldFiles, ASecondPaneReusesTheOpenFileAndItsTic) {
    HostSession session;
    session.OpenSourcePane(path, 1, 1, {});
    const auto* file = &session.HoldFile(path).File();
    const auto& tics = file->Derived().tics;
    ASSERT_EQ(tics.size(), 1u);
    const auto summed = tics.begin()->second->Intensities(*file);
    session.OpenSourcePane(path, 1, 1, {});
    EXPECT_EQ(&session.HoldFile(path).File(), file);
    EXPECT_EQ(tics.begin()->second->Intensities(*file), summed);  // not summed again
    EXPECT_EQ(session.HeldFiles(), std::vector<std::string>{path});
}

TEST_F(HeldFiles, AFileChangedOnDiskIsReadAfreshAndOldPanesStay) {
    HostSession session;
    session.OpenSourcePane(path, 1, 1, {});
    const size_t before = TicPoints(session, 0);
    const auto* old = &session.HoldFile(path).File();
    // Replaced by another run, as a writer that renames a finished file over the old one does.
    fs::remove(path);
    fs::copy_file(Fixture("encodings.mzML"), path);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    session.OpenSourcePane(path, 1, 1, {});
    EXPECT_NE(&session.HoldFile(path).File(), old);
    EXPECT_NE(TicPoints(session, 1), before);
    EXPECT_EQ(TicPoints(session, 1), session.HoldFile(path).File().Samples()[0].experiments[0].scans.size());
    EXPECT_EQ(TicPoints(session, 0), before);
}

TEST_F(HeldFiles, AReleasedFileIsOpenedAgainWhenNextAskedFor) {
    HostSession session;
    session.OpenSourcePane(path, 1, 1, {});
    const auto held = session.HoldFile(path).Shared();
    session.ReleaseFile(path);
    session.ReleaseFile(path);  // not held: nothing happens
    EXPECT_TRUE(session.HeldFiles().empty());
    EXPECT_NE(halvorin::data::OpenDataFile(path), held);
}

}  // namespace
