#pragma once
// What the creation tests' libraries serve, shared by the libraries and the tests.
#include <cstdint>

#include "platform/Object.h"

namespace testlib {

struct Flavoured : platform::Unknown {
    static constexpr platform::Guid Iid = platform::GuidOf("{6B0C6F2E-3D1A-4C55-9E0B-7A8F21C4D001}");
    using Base = platform::Unknown;
    // Which library made the object.
    virtual int32_t Flavour() noexcept = 0;
};

// The library whose DllCanUnloadNow agrees once its objects are gone.
inline constexpr platform::Guid AgreeingClass = platform::GuidOf("{6B0C6F2E-3D1A-4C55-9E0B-7A8F21C4D101}");
inline constexpr int32_t AgreeingFlavour = 1;
// The library whose DllCanUnloadNow always refuses.
inline constexpr platform::Guid RefusingClass = platform::GuidOf("{6B0C6F2E-3D1A-4C55-9E0B-7A8F21C4D201}");
inline constexpr int32_t RefusingFlavour = 2;
// Served by the agreeing library; its factory fails with FailingClassError.
inline constexpr platform::Guid FailingClass = platform::GuidOf("{6B0C6F2E-3D1A-4C55-9E0B-7A8F21C4D102}");
inline constexpr const char* FailingClassError = "the test class is out of order";

}  // namespace testlib
