#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "halvorin/util/AtomicFile.h"

namespace halvorin::util {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) / ("atomic-file-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        path_ = (folder_ / "out.txt").string();
        std::ofstream(path_) << "old";
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Content() const {
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }
    fs::path folder_;
    std::string path_;
};

TEST_F(AtomicFileTest, StreamedWritesReplaceTheFileOnlyWhenCommitted) {
    const std::string big(200000, 'x');
    {
        AtomicFile file(path_);
        file.Stream() << "head ";
        file.Stream().write(big.data(), static_cast<std::streamsize>(big.size()));
        file.Stream() << " tail";
        EXPECT_EQ(Content(), "old");
        file.Commit();
    }
    EXPECT_EQ(Content(), "head " + big + " tail");
    EXPECT_EQ(Entries(), 1u);

    // Given up part way (an exception, an interrupt): the old file stays and no temporary file is left.
    {
        AtomicFile file(path_);
        file.Stream() << big;
    }
    EXPECT_EQ(Content(), "head " + big + " tail");
    EXPECT_EQ(Entries(), 1u);
}

// A write the system refuses (here a file size limit, as a full disk would) throws out of the stream's own
// call, naming the temporary file and the reason, and leaves the old file.
TEST_F(AtomicFileTest, AFailingWriteThrowsFromTheStreamAndLeavesTheOldFile) {
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        AtomicFile file(path_);
        for (int i = 0; i < 100; ++i) file.Stream() << std::string(10000, 'y');
        file.Commit();
    } catch (const ExportError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(message.rfind("cannot write " + path_ + ".tmp-", 0), 0u) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(Content(), "old");
    EXPECT_EQ(Entries(), 1u);
}

}  // namespace
}  // namespace halvorin::util
