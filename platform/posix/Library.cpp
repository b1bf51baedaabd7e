/*
 * Wraps a dlopen handle in a move-only owner: Open yields either an owner of the handle or an
 * empty object plus the loader's message, and Close, reached from the destructor and move
 * assignment, gives the handle back once.
 */
#include "platform/posix/Library.h"

#include <dlfcn.h>

#include <utility>

namespace platform::posix {

Library Library::Open(const std::string& path, std::string& error) {
    dlerror();  // clear a stale message left by an earlier call on this thread
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror forgets its message once read, so it is called a single time and the result
        // kept.
        const char* reason = dlerror();
        error = reason ? reason : "unknown loader failure";
        return Library();
    }
    error.clear();
    return Library(handle, path);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

Library::~Library() {
    Close();
}

void Library::Close() noexcept {
    if (void* handle = std::exchange(handle_, nullptr)) dlclose(handle);
}

void* Library::Symbol(const char* name) const noexcept {
    if (!handle_) return nullptr;
    return dlsym(handle_, name);
}

}  // namespace platform::posix
