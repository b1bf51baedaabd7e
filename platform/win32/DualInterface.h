#pragma once
// The vtable half of a dual interface. Early-bound callers reach a member through slot 7 + its index in
// the interface's description (after IUnknown's three and IDispatch's four), with the arguments laid out
// as the type library declares them. The slots are not compiled per member: every slot is a stub that
// passes its index to one routine, which reads the arguments from the description and calls the object
// through its Dispatch, so the description stays the only statement of each member.
#include <memory>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/win32/Win32.h"

namespace platform::win32 {

class DualInterface {
public:
    // `owner` is the object's IDispatch: identity, lifetime and the late-bound half. Not counted: the
    // owner holds this view.
    DualInterface(IDispatch* owner, Dispatch& target, const InterfaceDescription& interface);

    // nullptr when the interface has more members than there are slots.
    static std::unique_ptr<DualInterface> For(IDispatch* owner, Dispatch& target,
                                              const InterfaceDescription& interface);

    // What the interface pointer handed to callers points at.
    struct Face {
        const void* const* vtable;
        DualInterface* view;
    };
    void* Pointer() noexcept { return &face_; }

    // Called by the slots' common routine: the member's index, the caller's arguments after `this`.
    // Returns the status, and in `argumentBytes` what the callee pops.
    HRESULT Call(size_t member, const unsigned char* arguments, uint32_t& argumentBytes) noexcept;

    IDispatch* Owner() const noexcept { return owner_; }

private:
    Face face_;
    std::vector<const void*> slots_;
    IDispatch* owner_;
    Dispatch& target_;
    const InterfaceDescription& interface_;
};

}  // namespace platform::win32
