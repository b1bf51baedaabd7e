#pragma once
// The viewer's connections, kept so that no other local process can starve its user. One thread gathers every
// connection's request head (and a short body) with bounded waits, holding no server thread meanwhile; only a
// request that has come whole is handed to a thread, which answers it through the HTTP library and hands the
// connection back to wait for the next one. Long-lived requests (event streams) have threads of their own, so
// they never take the threads the user's other requests need.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvorin::view {

struct TransportLimits {
    std::chrono::milliseconds idle{5000};    // a kept-alive connection that sends nothing is closed
    std::chrono::milliseconds head{5000};    // from a request's first byte to its whole head: else 408
    std::chrono::milliseconds body{10000};   // reading a body the gathering did not hold
    std::chrono::milliseconds write{10000};  // for each write the client does not take
    size_t maxHeadBytes = 16 * 1024;         // else 431
    size_t maxGatheredBody = 64 * 1024;      // a body up to this size comes whole before a thread takes it
    size_t maxConnections = 512;  // past it, the connection waiting longest is closed (bounded further by the
                                  // process's file limit)
    size_t maxRequestsPerConnection = 1000;
    size_t requestThreads = 8;
    size_t streamThreads = 8;
};

class HttpTransport : public httplib::Server {
public:
    // `isStream(path)`: whether a request for `path` holds its thread for long, as an event stream does.
    HttpTransport(TransportLimits limits, std::function<bool(std::string_view path)> isStream);
    ~HttpTransport() override;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Binds to `address` and `port` (0: a free port) with a listening queue deep enough for bursts of
    // connections; returns the port, or -1.
    int Listen(const std::string& address, int port);

    class Connections;  // the gathering thread and the answering threads

private:
    bool process_and_close_socket(socket_t sock) override;

    std::unique_ptr<Connections> connections_;
};

}  // namespace halvorin::view
