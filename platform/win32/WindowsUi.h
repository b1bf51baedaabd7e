#pragma once
// Forms shown as modal dialog windows and message boxes as the platform's own.
#include <memory>

#include "platform/Forms.h"

namespace platform::win32 {

std::shared_ptr<UiBackend> NewWindowsUi();

// Twips to pixels at 96 dots per inch (15 twips a pixel), the nearest pixel.
constexpr int TwipsToPixels(int twips) {
    return twips >= 0 ? (twips + 7) / 15 : -((-twips + 7) / 15);
}

}  // namespace platform::win32
