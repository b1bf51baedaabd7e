#pragma once
// The shared error box of the component.
#include <string>

namespace pelmorix {

// A modal box with the text as prompt, a single OK button, no icon, captioned "Pelmorix Nilo Error";
// returns when the user has dismissed it.
void ShowScriptError(const std::string& text);

}  // namespace pelmorix
