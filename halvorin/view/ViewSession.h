#pragma once
// One viewer's host session. A single user-interface thread owns the host's objects and its message
// queue, as the component requires: every request that reads or changes them is posted to that thread and
// answered from it, and the component runs on it inside the host's call, exactly as in `halvorin run`. The
// server's threads read only what the thread publishes (the workspace record, the open dialog, the progress
// window) and set the user's interrupt.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "halvorin/view/Answer.h"
#include "halvorin/view/EventFeed.h"
#include "halvorin/view/FileCatalog.h"
#include "halvorin/view/PublishedWorkspace.h"
#include "platform/MessageQueue.h"

namespace halvorin::view {

class SessionState;  // lives on the user-interface thread

class ViewSession {
public:
    // Starts the user-interface thread and its host session; throws what their set-up throws.
    explicit ViewSession(FileCatalog catalog);
    ~ViewSession();
    ViewSession(const ViewSession&) = delete;
    ViewSession& operator=(const ViewSession&) = delete;

    // Ends the session: interrupts a run, closes open dialogs and boxes, and joins the thread. Idempotent.
    void Stop();

    // The API, from any thread. Bodies are the parsed request JSON.
    Answer Files() const;
    Answer FileInfo(const std::string& file);
    Answer Open(const nlohmann::json& body);
    Answer Select(const nlohmann::json& body);
    Answer Activate(const nlohmann::json& body);
    Answer ClosePane(const nlohmann::json& body);
    Answer Script(const nlohmann::json& body);
    Answer Dialog(const nlohmann::json& body);
    Answer MessageBox(const nlohmann::json& body);
    Answer Cancel(const nlohmann::json& body);
    // The workspace's record and state; without the traces' points unless asked (the page reads those by pane).
    Answer Workspace(bool withPoints = true) const;
    Answer Traces(const std::string& pane, const std::string& version) const;
    Answer Spectrum(const nlohmann::json& query);
    // The user's XICs of typed masses in one or more files, extracted on the calling thread (never the session's)
    // one request at a time, so that requests share the engine's budget; their traces then become a new pane.
    Answer Xic(const nlohmann::json& body);
    // One file of an output format (`file` empty: its first), as `halvorin run` writes it.
    Answer Export(const std::string& format, const std::string& file);

    EventFeed& Events() { return events_; }
    bool Running() const { return running_; }

private:
    friend class SessionState;
    // Runs `work` on the user-interface thread and waits for its answer (or for the thread to reach a wait
    // for the user, such as a dialog the work opened). An answer of 200 without a body becomes the workspace.
    Answer Call(std::function<Answer(SessionState&)> work, bool refusedWhileRunning = true);
    void Loop(std::promise<void>& ready);
    std::string WorkspaceText(bool withPoints) const;
    std::optional<std::string> Allowed(const nlohmann::json& body, const char* key, Answer& refusal) const;

    FileCatalog catalog_;
    EventFeed events_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::shared_ptr<platform::MessageQueue> queue_;
    SessionState* state_ = nullptr;  // owned by Loop, on the thread

    // Published by the thread.
    mutable std::mutex publishedMutex_;
    PublishedWorkspace published_;
    nlohmann::json progressWindow_;  // null, or the open progress window
    std::function<nlohmann::json()> dialogJson_, boxJson_;

    // A run's end, for a Cancel that waits to say whether it stopped the run or came too late.
    std::mutex runMutex_;
    std::condition_variable runEnded_;
    uint64_t runsEnded_ = 0;
    bool lastRunCancelled_ = false;  // the last run that ended took the user's interrupt

    std::mutex xicMutex_;  // one XIC extraction at a time
    // While one is extracted no run starts: both would take the same remembered memory refusal.
    std::atomic<int> xicExtracting_{0};
    std::stop_source xicStop_;  // the viewer's end stops an extraction at its next scan

    std::once_flag stopped_;
    std::thread thread_;
};

}  // namespace halvorin::view
