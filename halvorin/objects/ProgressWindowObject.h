#pragma once
// The host's progress window. Each window records what it showed into a ProgressLog shared by the
// session, and the log tells a listener (the command line's progress bar) as each event happens.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostObjects.h"

namespace halvorin::objects {

struct ProgressEvent {
    enum class Kind { Show, Update, Close };
    Kind kind = Kind::Show;
    int32_t window = 0;  // which window, numbered from 1 in order of creation
    int32_t ownerWindow = 0;
    std::string title;    // Show
    std::string message;  // Show and Update
    double percent = 0;   // Update, as given (callers pass 0 to 100)
    int32_t step = 0;     // Update

    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

class ProgressLog {
public:
    using Listener = std::function<void(const ProgressEvent&)>;

    int32_t NewWindow();
    void Add(ProgressEvent event);
    std::vector<ProgressEvent> Events() const;
    void SetListener(Listener listener);

private:
    mutable std::mutex mutex_;
    std::vector<ProgressEvent> events_;
    Listener listener_;
    int32_t windows_ = 0;
};

class ProgressWindowObject : public platform::Object<host::ProgressWindow> {
public:
    explicit ProgressWindowObject(std::shared_ptr<ProgressLog> log);

    // Both fail with E_ABORT, recording nothing, when the user has interrupted (Interrupt.h).
    void ShowProgress(int32_t ownerWindow, const std::string& title, const std::string& message) override;
    void UpdateProgress(const std::string& message, double percent, int32_t step) override;
    void CloseProgress() override;

private:
    std::shared_ptr<ProgressLog> log_;
    int32_t window_;
};

}  // namespace halvorin::objects
