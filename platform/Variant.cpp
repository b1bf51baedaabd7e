#include "platform/Variant.h"

#include <cmath>

#include "platform/Regional.h"

namespace platform {

namespace {

// Merges several lambdas into one visitor. The exact type wins overload resolution, so keep a
// lambda for each alternative: without the int16_t one, an int16_t would quietly be promoted and
// land in the int32_t one.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

[[noreturn]] void Mismatch() {
    RaiseStandard(errors::TypeMismatch);
}

}  // namespace

// Follows a chain of slots by recursion, which ends at the first variant that is not a slot; a
// chain must therefore not lead back to itself.
const Variant& Variant::Deref() const {
    if (auto* r = std::get_if<VariantRef>(&value_)) {
        if (!r->target) RaiseStandard(errors::ObjectNotSet);
        return r->target->Deref();
    }
    return *this;
}

Variant& Variant::Deref() {
    // Casting const away is sound here: this variant is not const, and slots store plain Variant
    // pointers.
    return const_cast<Variant&>(static_cast<const Variant*>(this)->Deref());
}

// A held reference always answers Unknown, never Object. The VariantRef case exists because
// std::visit needs it; Deref does not return a slot.
VarType Variant::Type() const {
    return std::visit(Overloaded{
                          [](std::monostate) { return VarType::Empty; },
                          [](Bool16) { return VarType::Bool; },
                          [](int16_t) { return VarType::Int16; },
                          [](int32_t) { return VarType::Int32; },
                          [](double) { return VarType::Double; },
                          [](const std::string&) { return VarType::String; },
                          [](const Ref<Unknown>&) { return VarType::Unknown; },
                          [](VariantRef) { return VarType::Empty; },
                      },
                      Deref().Value());
}

// Empty counts as 0 and a true boolean as -1.
double ToDouble(const Variant& v) {
    return std::visit(Overloaded{
                          [](std::monostate) { return 0.0; },
                          [](Bool16 b) { return double(b.value); },
                          [](int16_t i) { return double(i); },
                          [](int32_t i) { return double(i); },
                          [](double d) { return d; },
                          [](const std::string& s) { return TextToDouble(s); },
                          [](const Ref<Unknown>&) -> double { Mismatch(); },
                          [](VariantRef) -> double { Mismatch(); },
                      },
                      v.Deref().Value());
}

int16_t ToInt16(const Variant& v) {
    const auto& value = v.Deref().Value();
    if (auto* s = std::get_if<std::string>(&value)) return TextToInt16(*s);
    return DoubleToInt16(ToDouble(v));
}

int32_t ToInt32(const Variant& v) {
    const auto& value = v.Deref().Value();
    if (auto* s = std::get_if<std::string>(&value)) return TextToInt32(*s);
    // A shortcut only: a double holds every int32_t exactly.
    if (auto* i = std::get_if<int32_t>(&value)) return *i;
    return DoubleToInt32(ToDouble(v));
}

Bool16 ToBool(const Variant& v) {
    const auto& value = v.Deref().Value();
    // A boolean keeps its stored value, so Bool16{5} stays 5 while the int16_t 5 becomes -1.
    if (auto* b = std::get_if<Bool16>(&value)) return *b;
    if (auto* s = std::get_if<std::string>(&value)) {
        std::string t;
        for (char c : *s)
            if (c != ' ' && c != '\t') t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (t == "true") return True16;
        if (t == "false") return False16;
    }
    // Text other than the two words is parsed from the original string, not from the stripped
    // copy.
    return ToDouble(v) != 0.0 ? True16 : False16;
}

std::string ToText(const Variant& v) {
    return std::visit(Overloaded{
                          [](std::monostate) { return std::string(); },
                          [](Bool16 b) { return std::string(b.value ? "True" : "False"); },
                          [](int16_t i) { return IntegerToText(i); },
                          [](int32_t i) { return IntegerToText(i); },
                          [](double d) { return DoubleToText(d); },
                          [](const std::string& s) { return s; },
                          [](const Ref<Unknown>&) -> std::string { Mismatch(); },
                          [](VariantRef) -> std::string { Mismatch(); },
                      },
                      v.Deref().Value());
}

Ref<Unknown> ToObject(const Variant& v) {
    const auto& value = v.Deref().Value();
    if (std::holds_alternative<std::monostate>(value)) return {};
    if (auto* o = std::get_if<Ref<Unknown>>(&value)) return *o;
    Mismatch();
}

Variant CoerceTo(const Variant& v, VarType type) {
    switch (type) {
        case VarType::Empty: return Variant();
        case VarType::Int16: return ToInt16(v);
        case VarType::Int32: return ToInt32(v);
        case VarType::Double: return ToDouble(v);
        case VarType::String: return ToText(v);
        case VarType::Bool: return ToBool(v);
        case VarType::Object:
        case VarType::Unknown: return ToObject(v);
        // Copies the target's value, so the result no longer refers to the caller's variant.
        case VarType::Any: return v.Deref();
    }
    // Reached only by a number that is no enumerator, such as 4.
    Mismatch();
}

}  // namespace platform
