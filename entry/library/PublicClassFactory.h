#pragma once
// The class factory of a public class, and the lock count that keeps the library loaded.
#include <cstdint>

#include "entry/library/PublicClasses.h"
#include "platform/Creation.h"

namespace pelmorix::library {

class PublicClassFactory final : public platform::Object<platform::ClassFactory> {
public:
    explicit PublicClassFactory(const PublicClass& publicClass) : class_(publicClass) {}

    // Each request makes a new object. A creation error (e.g. a bad stored setting) comes back as
    // status::Exception with its number and description.
    platform::Status CreateInstance(const platform::Guid& iid, platform::Unknown** result,
                                    platform::ErrorInfo* error) noexcept override;
    platform::Status LockServer(bool lock) noexcept override;

private:
    const PublicClass& class_;
};

// Locks held on any factory of the library.
int64_t ServerLocks() noexcept;

}  // namespace pelmorix::library
