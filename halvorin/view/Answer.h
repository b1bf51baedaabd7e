#pragma once
// What the session answers a request with: an HTTP status and a body, JSON unless said otherwise.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace halvorin::view {

// With the charset named, the HTTP library leaves the body uncompressed: on the loopback, compressing a large
// workspace at the library's brotli level costs far more than sending it.
inline constexpr const char* JsonType = "application/json; charset=utf-8";

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = JsonType;
    std::string fileName;  // set for a download

    static Answer Json(const nlohmann::json& value, int status = 200) { return {status, value.dump(), JsonType, {}}; }
    // A refusal: {"error": WHY}.
    static Answer Error(int status, const std::string& why) { return Json({{"error", why}}, status); }
};

}  // namespace halvorin::view
