#pragma once
// The viewer's HTTP server: the page's files and the JSON API over a ViewSession, behind the token and
// Host checks.
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "halvorin/view/ViewSession.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace halvorin::view {

class HttpTransport;

class ViewServer {
public:
    ViewServer(ViewSession& session, std::string token);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds to `address` and `port` (0: a free port) and returns the port. Throws std::runtime_error.
    int Bind(const std::string& address, int port);
    // Serves until Stop; returns false when serving failed.
    bool Serve();
    // From any thread.
    void Stop();
    // The session the page restores when its address holds none (`GET /api/session`). Before Serve.
    void OfferSession(nlohmann::json session) { offeredSession_ = std::move(session); }

private:
    void Routes();
    // The gate every request passes first: the Host, the Origin and the token.
    bool Admitted(const httplib::Request& req, httplib::Response& res) const;
    void ServeAsset(const httplib::Request& req, httplib::Response& res) const;
    void ServeEvents(const httplib::Request& req, httplib::Response& res);

    ViewSession& session_;
    std::string token_;
    std::string address_;
    int port_ = 0;
    std::atomic<int> streams_{0};
    std::unique_ptr<HttpTransport> server_;
    nlohmann::json offeredSession_ = nullptr;
};

}  // namespace halvorin::view
