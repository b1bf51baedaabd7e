#pragma once
// Objects of the component's public classes alive in this process: while any exists, the library stays loaded.
#include <cstdint>

namespace pelmorix {

int64_t LiveComponentObjects() noexcept;
// Called by each public class's constructor and destructor.
void ComponentObjectCreated() noexcept;
void ComponentObjectDestroyed() noexcept;

// A member that counts its object from construction to destruction.
class ComponentObjectToken {
public:
    ComponentObjectToken() noexcept { ComponentObjectCreated(); }
    ~ComponentObjectToken() { ComponentObjectDestroyed(); }
    ComponentObjectToken(const ComponentObjectToken&) = delete;
    ComponentObjectToken& operator=(const ComponentObjectToken&) = delete;
};

}  // namespace pelmorix
