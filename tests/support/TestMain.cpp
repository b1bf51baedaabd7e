// Test main shared by every test program: each test must end with as many live objects as it started with,
// so a leaked reference is reported by the test that made it.
#include <gtest/gtest.h>

#include "platform/Object.h"

namespace {

class LiveObjectListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { before_ = platform::LiveObjectCount(); }
    void OnTestEnd(const testing::TestInfo& info) override {
        int64_t after = platform::LiveObjectCount();
        if (after != before_)
            ADD_FAILURE_AT(info.file(), info.line())
                << "objects leaked by " << info.test_suite_name() << "." << info.name() << ": " << (after - before_);
    }
    int64_t before_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new LiveObjectListener);
    return RUN_ALL_TESTS();
}
