#pragma once
// The component's public, creatable classes: what the factories make, the registry names and the type
// library describes.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Guid.h"
#include "platform/Object.h"

namespace pelmorix::library {

struct PublicClass {
    std::string name;  // the class's name in the type library
    platform::Guid classId;
    std::string_view progId;
    // The default interface, as the class dispatches it.
    const platform::InterfaceDescription& (*defaultInterface)();
    // A new object; raises the class's creation error (e.g. a settings store holding a bad value).
    platform::Ref<platform::Unknown> (*create)();
};

// In type library order.
const std::vector<PublicClass>& PublicClasses();

// The public class with that id, or nullptr.
const PublicClass* FindPublicClass(const platform::Guid& classId) noexcept;

}  // namespace pelmorix::library
