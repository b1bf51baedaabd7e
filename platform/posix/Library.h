#pragma once
// A shared library opened with dlopen, closed when the last owner lets go of it.
#include <string>

namespace platform::posix {

class Library {
public:
    Library() = default;
    // Opens `path` with every symbol bound now and none added to the global scope. On failure the result
    // is not open and `error` holds the loader's reason.
    static Library Open(const std::string& path, std::string& error);

    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    bool IsOpen() const noexcept { return handle_ != nullptr; }
    const std::string& Path() const noexcept { return path_; }

    // The address of an exported symbol, or nullptr when the library does not export it.
    void* Symbol(const char* name) const noexcept;
    template <class F>
    F Function(const char* name) const noexcept {
        return reinterpret_cast<F>(Symbol(name));
    }

    // Lets go of the handle without closing it: at process teardown, objects made by the library may still
    // be reachable from other static state, so its code must stay mapped.
    void Abandon() noexcept { handle_ = nullptr; }

private:
    Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void Close() noexcept;

    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace platform::posix
