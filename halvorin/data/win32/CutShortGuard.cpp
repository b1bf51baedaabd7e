#include "halvorin/data/CutShortGuard.h"

namespace halvorin::data {

// Windows refuses to cut a file short while a view of it is mapped, so there is nothing to guard.
CutShortGuard::CutShortGuard(const void*, size_t) noexcept {}
CutShortGuard::~CutShortGuard() = default;
bool CutShortGuard::Cut() const noexcept {
    return false;
}

}  // namespace halvorin::data
