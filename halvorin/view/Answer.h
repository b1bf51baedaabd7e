#pragma once
// What the session answers a request with: an HTTP status and a body, JSON unless said otherwise.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace halvorin::view {

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string fileName;  // set for a download

    static Answer Json(const nlohmann::json& value, int status = 200) {
        return {status, value.dump(), "application/json", {}};
    }
    // A refusal: {"error": WHY}.
    static Answer Error(int status, const std::string& why) { return Json({{"error", why}}, status); }
};

}  // namespace halvorin::view
