#pragma once
// A UI backend that records every dialog and message box shown (as displayed on opening) and passes them on
// to the backend the user actually sees.
#include <memory>
#include <vector>

#include "platform/Forms.h"

namespace halvorin::run {

class RecordingUi : public platform::UiBackend {
public:
    // `inner` may be empty: then every showing is recorded and fails as it would without a user interface.
    explicit RecordingUi(std::shared_ptr<platform::UiBackend> inner) : inner_(std::move(inner)) {}

    void RunModal(platform::ModalSession& session) override;
    void ShowMessageBox(const std::string& caption, const std::string& text,
                        platform::MessageBoxButtons buttons) override;

    const std::vector<platform::UiEvent>& Shown() const { return shown_; }

private:
    platform::UiBackend& Inner(const std::string& caption);

    std::shared_ptr<platform::UiBackend> inner_;
    std::vector<platform::UiEvent> shown_;
};

}  // namespace halvorin::run
