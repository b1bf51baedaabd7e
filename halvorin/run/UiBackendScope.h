#pragma once
// The UI backend the component's dialogs and message boxes show through, for as long as the object lives;
// the one before it comes back after, on every path out.
#include <memory>

#include "platform/Forms.h"

namespace halvorin::run {

class UiBackendScope {
public:
    explicit UiBackendScope(std::shared_ptr<platform::UiBackend> backend) : previous_(platform::GetUiBackend()) {
        platform::SetUiBackend(std::move(backend));
    }
    ~UiBackendScope() { platform::SetUiBackend(std::move(previous_)); }
    UiBackendScope(const UiBackendScope&) = delete;
    UiBackendScope& operator=(const UiBackendScope&) = delete;

private:
    std::shared_ptr<platform::UiBackend> previous_;
};

}  // namespace halvorin::run
