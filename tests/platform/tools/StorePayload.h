#pragma once
// The values the looping store writer writes: long enough that a kill often lands inside a write, and
// self-checking, so a torn or mixed value is recognised.
#include <optional>
#include <string>

inline std::string StorePayload(long index) {
    return std::to_string(index) + ":" + std::string(8000, static_cast<char>('a' + index % 26)) + "\n\"end\"";
}

// The index of a well-formed payload, nullopt for anything else.
inline std::optional<long> StorePayloadIndex(const std::string& value) {
    size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    long index = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (value[i] < '0' || value[i] > '9') return std::nullopt;
        index = index * 10 + (value[i] - '0');
    }
    if (value != StorePayload(index)) return std::nullopt;
    return index;
}
