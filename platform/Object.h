#pragma once
// Reference-counted objects with interfaces found by identifier.
//
// Every interface derives from Unknown and names its identifier as `static constexpr Guid Iid` and its
// parent interface as `using Base`. Implementations derive from Object<Interfaces...>, which supplies the
// counting and QueryInterface, and are made with MakeObject.
#include <atomic>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/Export.h"
#include "platform/Guid.h"
#include "platform/ScriptError.h"

namespace platform {

struct Unknown {
    static constexpr Guid Iid = GuidOf("{00000000-0000-0000-C000-000000000046}");
    virtual uint32_t AddRef() noexcept = 0;
    virtual uint32_t Release() noexcept = 0;
    // The interface with that identifier, with one count added for the caller; nullptr when not offered.
    virtual Unknown* QueryInterface(const Guid& iid) noexcept = 0;

protected:
    ~Unknown() = default;
};

// Objects alive in this process, over every library: a test ends with this back at its starting value.
PLATFORM_API int64_t LiveObjectCount() noexcept;
PLATFORM_API void NoteObjectCreated() noexcept;
PLATFORM_API void NoteObjectDestroyed() noexcept;

// A counted reference that owns exactly one count. Using an empty one through -> raises 91.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    explicit Ref(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    static Ref Adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
    ~Ref() { reset(); }

    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    T* get() const noexcept { return p_; }
    T* operator->() const {
        if (!p_) RaiseStandard(errors::ObjectNotSet);
        return p_;
    }
    T& operator*() const { return *operator->(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

    // The interface U of the same object, or an empty reference when it is not offered.
    template <class U>
    Ref<U> TryAs() const noexcept {
        if (!p_) return {};
        return Ref<U>::Adopt(static_cast<U*>(p_->QueryInterface(U::Iid)));
    }
    // The interface U of the same object: 91 for an empty reference, 13 when U is not offered.
    template <class U>
    Ref<U> As() const {
        if (!p_) RaiseStandard(errors::ObjectNotSet);
        Ref<U> r = TryAs<U>();
        if (!r) RaiseStandard(errors::TypeMismatch);
        return r;
    }

private:
    T* p_ = nullptr;
};

// Counting and QueryInterface for an implementation of the given interfaces (and their bases).
template <class... Interfaces>
class Object : public Interfaces... {
public:
    uint32_t AddRef() noexcept override { return ++count_; }
    uint32_t Release() noexcept override {
        uint32_t n = --count_;
        if (n == 0) delete this;
        return n;
    }
    Unknown* QueryInterface(const Guid& iid) noexcept override {
        Unknown* found = nullptr;
        if (iid == Unknown::Iid)
            found = static_cast<FirstInterface*>(this);
        else
            ((found = found ? found : Match<Interfaces>(iid)), ...);
        if (found) found->AddRef();
        return found;
    }

protected:
    Object() noexcept { NoteObjectCreated(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() { NoteObjectDestroyed(); }

private:
    using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <class I>
    Unknown* Match(const Guid& iid) noexcept {
        if (iid == I::Iid) return static_cast<I*>(this);
        if constexpr (!std::is_same_v<typename I::Base, Unknown>) return MatchBase<I, typename I::Base>(iid);
        return nullptr;
    }
    template <class I, class B>
    Unknown* MatchBase(const Guid& iid) noexcept {
        B* base = static_cast<B*>(static_cast<I*>(this));
        if (iid == B::Iid) return base;
        if constexpr (!std::is_same_v<typename B::Base, Unknown>) return MatchBase<I, typename B::Base>(iid);
        return nullptr;
    }

    std::atomic<uint32_t> count_{0};
};

// A new object of class T as interface I (T by default), holding the first count.
template <class T, class... Args>
Ref<T> MakeObject(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

}  // namespace platform
