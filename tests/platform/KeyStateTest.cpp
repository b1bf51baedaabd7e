// Key state as the host set it for the message being handled, one state per thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/KeyState.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using namespace platform;

// Checks that a HeldKey marks a key as down for its own scope and thread only, and that
// GetKeyState reports this value, -128 as a signed number, while it is held.
constexpr int16_t Down = static_cast<int16_t>(0xFF80);

TEST(KeyStateTest, HeldKeysAreDownUntilReleasedAndNestingRestores) {
    EXPECT_EQ(GetKeyState(VirtualKeyControl), 0);
    {
        HeldKey control(VirtualKeyControl);
        EXPECT_EQ(GetKeyState(VirtualKeyControl), Down);
        EXPECT_LT(GetKeyState(VirtualKeyControl), 0);
        EXPECT_EQ(GetKeyState(VirtualKeyShift), 0);
        {
            // Holds a key that is already down. Its end has to bring back the earlier state, not
            // clear it, or the outer hold would be lost.
            HeldKey again(VirtualKeyControl);
            HeldKey shift(VirtualKeyShift);
            EXPECT_EQ(GetKeyState(VirtualKeyShift), Down);
        }
        EXPECT_EQ(GetKeyState(VirtualKeyControl), Down);  // still held by the outer one
        EXPECT_EQ(GetKeyState(VirtualKeyShift), 0);
    }
    EXPECT_EQ(GetKeyState(VirtualKeyControl), 0);
}

TEST(KeyStateTest, EachThreadHasItsOwnState) {
    HeldKey shift(VirtualKeyShift);
    // Starts at a value neither check expects, so a 0 shows that the thread really stored its
    // reading.
    int16_t elsewhere = -1;
    std::thread([&] { elsewhere = GetKeyState(VirtualKeyShift); }).join();
    EXPECT_EQ(elsewhere, 0);
    std::thread([&] {
        HeldKey control(VirtualKeyControl);
        elsewhere = GetKeyState(VirtualKeyControl);
    }).join();
    EXPECT_EQ(elsewhere, Down);
    EXPECT_EQ(GetKeyState(VirtualKeyControl), 0);
}

// Reading just outside 0 to 255 quietly gives 0, but holding such a key is an error.
TEST(KeyStateTest, KeysOutsideTheRangeAreNeverDown) {
    EXPECT_EQ(GetKeyState(-1), 0);
    EXPECT_EQ(GetKeyState(256), 0);
    EXPECT_SCRIPT_ERROR(HeldKey(300), errors::InvalidArgument,
                        "Invalid procedure call or argument: virtual key 300 is out of range");
}

}  // namespace
