#pragma once
// Values passed through dispatch: arguments, results and by-reference slots.
#include <cstdint>
#include <string>
#include <variant>

#include "platform/Export.h"
#include "platform/Object.h"

namespace platform {

// The kinds, numbered as automation numbers them (also the type library's numbers).
enum class VarType : uint16_t {
    Empty = 0,
    Int16 = 2,
    Int32 = 3,
    Double = 5,
    String = 8,
    Object = 9,  // a dispatch object
    Bool = 11,
    Any = 12,      // a parameter that takes any kind unchanged
    Unknown = 13,  // an object reference of any interface
};

class Variant;

// A 16-bit boolean: true is -1, false 0; any other value is held as given.
struct Bool16 {
    int16_t value = 0;
    friend bool operator==(Bool16, Bool16) = default;
};
constexpr Bool16 True16{-1};
constexpr Bool16 False16{0};

// A by-reference slot: the variant lives with the caller.
struct VariantRef {
    Variant* target = nullptr;
    friend bool operator==(VariantRef, VariantRef) = default;
};

class PLATFORM_API Variant {
public:
    using Storage =
        std::variant<std::monostate, Bool16, int16_t, int32_t, double, std::string, Ref<Unknown>, VariantRef>;

    Variant() = default;
    Variant(Bool16 v) : value_(v) {}
    Variant(int16_t v) : value_(v) {}
    Variant(int32_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(Ref<Unknown> v) : value_(std::move(v)) {}
    Variant(VariantRef v) : value_(v) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Unknown, T> && !std::is_same_v<T, Unknown>>>
    Variant(Ref<T> v) : value_(Ref<Unknown>(v.get() ? static_cast<Unknown*>(v.get()) : nullptr)) {}

    static Variant ByRef(Variant& target) { return Variant(VariantRef{&target}); }

    VarType Type() const;  // the kind of the value, a by-reference slot answering for its target
    bool IsByRef() const { return std::holds_alternative<VariantRef>(value_); }
    bool IsEmpty() const { return Deref().value_.index() == 0; }
    // The value itself: a by-reference slot's target, otherwise this variant.
    const Variant& Deref() const;
    Variant& Deref();
    const Storage& Value() const { return value_; }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    Storage value_;
};

// Coercions the way automation does them. Numbers from text go through the regional conversions (13 when
// the text is not a number); a double to an integer is rounded half to even, 6 out of range; an object
// where a number or text is asked for, and a number where an object is asked for, are 13.
PLATFORM_API int16_t ToInt16(const Variant& v);
PLATFORM_API int32_t ToInt32(const Variant& v);
PLATFORM_API double ToDouble(const Variant& v);
PLATFORM_API Bool16 ToBool(const Variant& v);       // numbers: non-zero is true (-1); text: "True"/"False" or a number
PLATFORM_API std::string ToText(const Variant& v);  // booleans as "True"/"False", doubles by DoubleToText
PLATFORM_API Ref<Unknown> ToObject(const Variant& v);  // Empty gives an empty reference
// The value coerced to a kind (Any leaves it as it is, by-reference slots dereferenced).
PLATFORM_API Variant CoerceTo(const Variant& v, VarType type);

}  // namespace platform
