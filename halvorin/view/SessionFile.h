#pragma once
// A session saved from the page (File > Save session), read for `halvorin view --session FILE`: checked whole
// before the viewer starts, so that the page only ever restores a session that is sound.
#include <nlohmann/json.hpp>
#include <string>

#include "halvorin/view/FileCatalog.h"

namespace halvorin::view {

// The session in `path`, its data files resolved through `catalog` (canonical, as the page names them).
// Throws std::invalid_argument saying where (file, and the field as `panes[1].zoom`) and why.
nlohmann::json ReadSessionFile(const std::string& path, const FileCatalog& catalog);

}  // namespace halvorin::view
