/*
 * Keeps one slot per thread, which LeaveErrorDetail overwrites and TakeErrorDetail empties.
 */
#include "platform/ErrorDetail.h"

#include <utility>

namespace platform {

namespace {

struct Detail {
    int32_t number;
    std::string explanation;
};

thread_local std::optional<Detail> latest;

}  // namespace

void LeaveErrorDetail(int32_t number, std::string explanation) {
    latest = Detail{number, std::move(explanation)};
}

std::optional<std::string> TakeErrorDetail(int32_t number) {
    // Emptied before the number is compared, so an old explanation cannot attach itself to a later
    // error of the same number.
    std::optional<Detail> detail = std::exchange(latest, std::nullopt);
    if (!detail || detail->number != number) return std::nullopt;
    return std::move(detail->explanation);
}

}  // namespace platform
