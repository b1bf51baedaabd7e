#pragma once
// Counting and QueryInterface for a platform object that offers one interface I (and IUnknown). Made with
// new, holding the first count; the last Release deletes it.
#include <atomic>

#include "platform/win32/Win32.h"

namespace platform::win32 {

template <class I>
class ComUnknown : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != __uuidof(I)) return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        ULONG n = --count_;
        if (n == 0) delete this;
        return n;
    }

protected:
    ComUnknown() = default;
    virtual ~ComUnknown() = default;

private:
    std::atomic<ULONG> count_{1};
};

}  // namespace platform::win32
