#include "halvorin/view/HttpTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvorin::view {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t Unknown = static_cast<size_t>(-1);

struct Connection {
    int fd = -1;
    std::string received;     // bytes not yet given to the HTTP library
    Clock::time_point since;  // when it began to wait: for a request, or (once one began) for its head
    bool begun = false;       // part of a request has come
    size_t served = 0;        // requests answered on it
    size_t requestBytes = 0;  // of the request handed over: head and body, or Unknown (chunked)
};

void CloseSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

bool NoCaseEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// What the gathering needs of a request head; the HTTP library reads the head again for itself.
struct Head {
    std::string path;
    size_t length = 0;  // of the head, with its empty line
    std::optional<size_t> contentLength;
    bool chunked = false;
    bool expectsContinue = false;
    int ranges = 0;  // byte ranges asked for, over all Range headers
};

std::optional<Head> ReadHead(std::string_view bytes) {
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    Head head;
    head.length = end + 4;
    std::string_view rest = bytes.substr(0, end + 2);
    const size_t lineEnd = rest.find("\r\n");
    const std::string_view requestLine = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 2);
    const size_t space = requestLine.find(' ');
    if (space != std::string_view::npos) {
        std::string_view target = requestLine.substr(space + 1);
        target = target.substr(0, target.find(' '));
        head.path = std::string(target.substr(0, target.find('?')));
    }
    while (!rest.empty()) {
        const size_t next = rest.find("\r\n");
        const std::string_view line = rest.substr(0, next);
        rest.remove_prefix(next + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
        if (NoCaseEqual(name, "Content-Length")) {
            size_t n = 0;
            const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            head.contentLength = error == std::errc() && at == value.data() + value.size() ? n : Unknown;
        } else if (NoCaseEqual(name, "Transfer-Encoding")) {
            head.chunked = true;
        } else if (NoCaseEqual(name, "Expect")) {
            head.expectsContinue = true;
        } else if (NoCaseEqual(name, "Range")) {
            head.ranges += 1 + static_cast<int>(std::count(value.begin(), value.end(), ','));
        }
    }
    return head;
}

// An answer written by the gathering itself, which closes the connection after it: the client may still be
// sending, so what it sends is not read as another request.
void Refuse(int fd, int status, const char* reason, const std::string& why) {
    const std::string body = nlohmann::json{{"error", why}}.dump();
    const std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: "
        "nosniff\r\n\r\n" +
        body;
    // Best effort: a short answer into an empty socket buffer; a client that takes nothing loses it.
    [[maybe_unused]] const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    CloseSocket(fd);
}

int Milliseconds(Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 60000));
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, Milliseconds(deadline - Clock::now()));
        if (n > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
        if (n == 0 || errno != EINTR) return false;
    }
}

// One request's reading and its answer's writing, for the HTTP library: first the bytes the gathering read,
// then the socket's, each wait bounded.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(int fd, std::string received, Clock::time_point readDeadline, std::chrono::milliseconds write)
        : fd_(fd), buffer_(std::move(received)), readDeadline_(readDeadline), write_(write) {}

    bool is_readable() const override { return at_ < buffer_.size() || WaitFor(fd_, POLLIN, readDeadline_); }
    bool is_writable() const override { return WaitFor(fd_, POLLOUT, Clock::now() + write_); }

    ssize_t read(char* ptr, size_t size) override {
        if (at_ == buffer_.size()) {
            buffer_.clear();
            at_ = 0;
            if (!Fill()) return -1;
            if (buffer_.empty()) return 0;
        }
        const size_t n = std::min(size, buffer_.size() - at_);
        std::copy_n(buffer_.data() + at_, n, ptr);
        at_ += n;
        consumed_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd_, POLLOUT, Clock::now() + write_)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
    socket_t socket() const override { return fd_; }

    size_t Consumed() const { return consumed_; }
    // What came after the request: the start of the next one.
    std::string Rest() && { return buffer_.substr(at_); }

private:
    // Reads what the socket holds into the empty buffer; false on timeout or error, an empty buffer at its end.
    bool Fill() {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n >= 0) {
                buffer_.assign(chunk, static_cast<size_t>(n));
                return true;
            }
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd_, POLLIN, readDeadline_)) return false;
        }
    }

    void Address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        auto* a = reinterpret_cast<sockaddr*>(&address);
        if ((remote ? ::getpeername(fd_, a, &length) : ::getsockname(fd_, a, &length)) != 0) return;
        char host[NI_MAXHOST], service[NI_MAXSERV];
        if (::getnameinfo(a, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) ==
            0) {
            ip = host;
            port = std::atoi(service);
        }
    }

    int fd_;
    std::string buffer_;
    size_t at_ = 0;
    size_t consumed_ = 0;
    Clock::time_point readDeadline_;
    std::chrono::milliseconds write_;
};

size_t FileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Unknown;
    return static_cast<size_t>(limit.rlim_cur);
}

// Queues `c` unless the queue's owner is stopping, else closes it.
template <class Queue>
void QueueOrClose(std::mutex& mutex, const bool& stopping, Queue& queue, Connection c) {
    {
        std::lock_guard lock(mutex);
        if (!stopping) {
            queue.push_back(std::move(c));
            return;
        }
    }
    CloseSocket(c.fd);
}

// Threads that answer the connections handed to them, in order.
class Lane {
public:
    Lane(size_t threads, std::function<void(Connection)> serve) : serve_(std::move(serve)) {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~Lane() { Stop(); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void Push(Connection c) {
        QueueOrClose(mutex_, stopping_, waiting_, std::move(c));
        changed_.notify_one();
    }

    // Lets the requests being answered finish; those still waiting are closed.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (Connection& c : waiting_) CloseSocket(c.fd);
            waiting_.clear();
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void Work() {
        for (;;) {
            Connection c;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                c = std::move(waiting_.front());
                waiting_.pop_front();
            }
            serve_(std::move(c));
        }
    }

    std::function<void(Connection)> serve_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Connection> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

class HttpTransport::Connections {
public:
    Connections(HttpTransport& server, TransportLimits limits, std::function<bool(std::string_view)> isStream)
        : server_(server),
          limits_(limits),
          isStream_(std::move(isStream)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          requests_(limits.requestThreads, [this](Connection c) { Serve(std::move(c)); }),
          streams_(limits.streamThreads, [this](Connection c) { Serve(std::move(c)); }) {
        if (wake_ < 0) throw std::runtime_error("cannot make the server's wake-up event");
        // The data files and the store need descriptors too.
        limits_.maxConnections = std::max<size_t>(16, std::min(limits_.maxConnections, FileLimit() / 2));
        gatherer_ = std::thread([this] { Gather(); });
    }
    ~Connections() {
        Stop();
        ::close(wake_);
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // From the accepting thread.
    void Add(int fd) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        Return({fd, {}, Clock::now(), false, 0, 0});
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        Wake();
        if (gatherer_.joinable()) gatherer_.join();
        requests_.Stop();
        streams_.Stop();
        std::lock_guard lock(mutex_);
        for (Connection& c : inbox_) CloseSocket(c.fd);
        inbox_.clear();
    }

private:
    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    // A connection to wait on (again), from any thread.
    void Return(Connection c) {
        QueueOrClose(mutex_, stopping_, inbox_, std::move(c));
        Wake();
    }

    void Gather() {
        std::list<Connection> held;
        std::vector<pollfd> polled;
        std::vector<std::list<Connection>::iterator> owners;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                for (Connection& c : inbox_) {
                    if (held.size() >= limits_.maxConnections) Evict(held);
                    held.push_back(std::move(c));
                    // Bytes of the next request may have come with the last one.
                    if (!held.back().received.empty()) Examine(held, std::prev(held.end()));
                }
                inbox_.clear();
            }
            polled.assign(1, pollfd{wake_, POLLIN, 0});
            owners.clear();
            Clock::time_point next = Clock::now() + std::chrono::seconds(60);
            for (auto it = held.begin(); it != held.end(); ++it) {
                polled.push_back({it->fd, POLLIN, 0});
                owners.push_back(it);
                next = std::min(next, Deadline(*it));
            }
            const int ready = ::poll(polled.data(), polled.size(), Milliseconds(next - Clock::now()));
            if (ready < 0 && errno != EINTR) break;
            if (polled[0].revents) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            for (size_t i = 1; i < polled.size(); ++i)
                if (polled[i].revents) Receive(held, owners[i - 1]);
            const Clock::time_point now = Clock::now();
            for (auto it = held.begin(); it != held.end();) {
                auto c = it++;
                if (Deadline(*c) > now) continue;
                if (c->begun)
                    Refuse(c->fd, 408, "Request Timeout", "the request did not come whole in time");
                else
                    CloseSocket(c->fd);
                held.erase(c);
            }
        }
        for (Connection& c : held) CloseSocket(c.fd);
    }

    Clock::time_point Deadline(const Connection& c) const { return c.since + (c.begun ? limits_.head : limits_.idle); }

    // Closes the connection that has waited longest, to make room: the user's request comes whole at once, a
    // hostile client's never does.
    void Evict(std::list<Connection>& held) {
        const auto oldest = std::min_element(
            held.begin(), held.end(), [](const Connection& a, const Connection& b) { return a.since < b.since; });
        CloseSocket(oldest->fd);
        held.erase(oldest);
    }

    void Receive(std::list<Connection>& held, std::list<Connection>::iterator c) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                if (!c->begun) {
                    c->begun = true;
                    c->since = Clock::now();
                }
                c->received.append(chunk, static_cast<size_t>(n));
                if (c->received.size() > limits_.maxHeadBytes + limits_.maxGatheredBody) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // The client has gone, or has only stopped sending: a request that came whole is still answered.
            if (!c->received.empty() && !Examine(held, c)) return;
            CloseSocket(c->fd);
            held.erase(c);
            return;
        }
        Examine(held, c);
    }

    // Hands the connection over once its request has come whole, or refuses what it will not take; whether
    // it still holds the connection.
    bool Examine(std::list<Connection>& held, std::list<Connection>::iterator c) {
        if (!c->begun) {
            c->begun = true;
            c->since = Clock::now();
        }
        const std::optional<Head> head = ReadHead(c->received);
        if (!head) {
            if (c->received.size() > limits_.maxHeadBytes) {
                Refuse(c->fd, 431, "Request Header Fields Too Large", "the request's head is too large");
                held.erase(c);
                return false;
            }
            return true;
        }
        if (head->length > limits_.maxHeadBytes) {
            Refuse(c->fd, 431, "Request Header Fields Too Large", "the request's head is too large");
            held.erase(c);
            return false;
        }
        // Each range would be a copy of its part: one answer could grow far beyond its body.
        if (head->ranges > 1) {
            Refuse(c->fd, 416, "Range Not Satisfiable", "only one byte range is served per request");
            held.erase(c);
            return false;
        }
        size_t body = head->contentLength.value_or(0);
        if (head->chunked) body = Unknown;
        const bool gather = body != Unknown && body <= limits_.maxGatheredBody && !head->expectsContinue;
        if (gather && c->received.size() < head->length + body) return true;
        c->requestBytes = body == Unknown ? Unknown : head->length + body;
        Connection ready = std::move(*c);
        held.erase(c);
        (isStream_(head->path) ? streams_ : requests_).Push(std::move(ready));
        return false;
    }

    void Serve(Connection c) {
        bool closed = false;
        const bool last = c.served + 1 >= limits_.maxRequestsPerConnection;
        RequestStream stream(c.fd, std::move(c.received), Clock::now() + limits_.body, limits_.write);
        bool answered = false;
        try {
            answered = server_.process_request(stream, last, closed, nullptr);
        } catch (...) {
            // the HTTP library's own failure to answer: the connection ends
        }
        // A refusal before the body was read leaves it unread: what follows is no request of its own.
        if (!answered || closed || last || c.requestBytes == Unknown || stream.Consumed() != c.requestBytes) {
            CloseSocket(c.fd);
            return;
        }
        c.received = std::move(stream).Rest();
        c.served += 1;
        c.begun = false;
        c.since = Clock::now();
        Return(std::move(c));
    }

    HttpTransport& server_;
    TransportLimits limits_;
    std::function<bool(std::string_view)> isStream_;
    int wake_;
    std::mutex mutex_;
    std::vector<Connection> inbox_;
    bool stopping_ = false;
    Lane requests_, streams_;
    std::thread gatherer_;
};

namespace {

// The HTTP library's accepting thread hands each connection to this queue, which passes it on at once.
class HandOff final : public httplib::TaskQueue {
public:
    explicit HandOff(std::function<void()> stop) : stop_(std::move(stop)) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { stop_(); }

private:
    std::function<void()> stop_;
};

}  // namespace

HttpTransport::HttpTransport(TransportLimits limits, std::function<bool(std::string_view)> isStream)
    : connections_(std::make_unique<Connections>(*this, limits, std::move(isStream))) {
    // The library takes the queue's ownership.
    new_task_queue = [this] { return new HandOff([this] { connections_->Stop(); }); };
}

HttpTransport::~HttpTransport() {
    connections_->Stop();
}

int HttpTransport::Listen(const std::string& address, int port) {
    if (port == 0)
        port = bind_to_any_port(address);
    else if (!bind_to_port(address, port))
        port = -1;
    // The library listens with a short queue; a burst of connections would then drop the user's.
    if (port > 0) ::listen(svr_sock_, SOMAXCONN);
    return port;
}

bool HttpTransport::process_and_close_socket(socket_t sock) {
    connections_->Add(sock);
    return true;
}

}  // namespace halvorin::view
