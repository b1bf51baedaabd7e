// Where the settings view keeps its values: the same key path in the file store and in the registry.
#include <string>
#include <string_view>

#include "platform/Store.h"

namespace platform {

std::string SettingsKey(std::string_view application, std::string_view section) {
    return "Software/Application Settings/" + std::string(application) + "/" + std::string(section);
}

}  // namespace platform
