/*
 * Records what progress windows show in a log and passes each event to the log's listener, with a
 * process-wide flag that can stop a run. Showing and updating first consume a pending interrupt
 * and raise before an event is built. The log's mutex guards its events, listener and window
 * counter, so windows on several threads can share one log.
 */
#include "halvorin/objects/ProgressWindowObject.h"

#include <atomic>

#include "halvorin/objects/Interrupt.h"

namespace halvorin::objects {

namespace {
std::atomic<bool> interruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

void ThrowIfInterrupted() {
    if (ConsumeInterrupt()) platform::RaiseStandard(platform::errors::Abort);
}
}  // namespace

void RequestInterrupt() noexcept {
    interruptFlag.store(true);
}
void ClearInterrupt() noexcept {
    interruptFlag.store(false);
}
bool InterruptRequested() noexcept {
    return interruptFlag.load();
}
bool ConsumeInterrupt() noexcept {
    // Reading and clearing are one atomic step, so two threads asking at once cannot both take the
    // same request.
    return interruptFlag.exchange(false);
}

int32_t ProgressLog::NewWindow() {
    std::lock_guard lock(mutex_);
    return ++windows_;
}

void ProgressLog::Add(ProgressEvent event) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        // The copy stays callable if another thread replaces the listener meanwhile; the replaced
        // one may then still receive this event.
        listener = listener_;
    }
    // Called outside the lock: a listener may read the log.
    if (listener) listener(event);
}

std::vector<ProgressEvent> ProgressLog::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void ProgressLog::SetListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// window_ is initialised from log_, so log_ must stay declared before it. A null log is replaced
// by a private one, which spares the methods a null test.
ProgressWindowObject::ProgressWindowObject(std::shared_ptr<ProgressLog> log)
    : log_(log ? std::move(log) : std::make_shared<ProgressLog>()), window_(log_->NewWindow()) {}

void ProgressWindowObject::ShowProgress(int32_t ownerWindow, const std::string& title, const std::string& message) {
    ThrowIfInterrupted();
    ProgressEvent event;
    event.kind = ProgressEvent::Kind::Show;
    event.window = window_;
    event.ownerWindow = ownerWindow;
    event.title = title;
    event.message = message;
    log_->Add(std::move(event));
}

void ProgressWindowObject::UpdateProgress(const std::string& message, double percent, int32_t step) {
    ThrowIfInterrupted();
    ProgressEvent event;
    event.kind = ProgressEvent::Kind::Update;
    event.window = window_;
    event.message = message;
    event.percent = percent;
    event.step = step;
    log_->Add(std::move(event));
}

void ProgressWindowObject::CloseProgress() {
    // A pending interrupt is left set here, so the next show or update still sees it.
    ProgressEvent event;
    event.kind = ProgressEvent::Kind::Close;
    event.window = window_;
    log_->Add(std::move(event));
}

}  // namespace halvorin::objects
