#include "halvorin/view/ViewServer.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <stdexcept>

#include "halvorin/render/PlotStyle.h"
#include "halvorin/run/OutputFormats.h"
#include "halvorin/view/Assets.h"
#include "halvorin/view/HttpTransport.h"
#include "halvorin/view/Security.h"

namespace halvorin::view {

using nlohmann::json;

namespace {

constexpr size_t MaxRequestBody = 64 * 1024;  // the largest real request is a dialog's text
constexpr int MaxEventStreams = 8;            // each holds a thread of the streams' own
constexpr const char* EventsPath = "/api/events";

void Send(httplib::Response& res, const Answer& answer) {
    res.status = answer.status;
    // With a file name the browser saves the body as a download instead of showing it.
    if (!answer.fileName.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + answer.fileName + "\"");
    res.set_content(answer.body, answer.contentType.c_str());
}

// The formats the workspace exports as, for the page's export menu: one object a format, named by its first
// file, with every file it writes (the page saves them all).
json ExportFormats() {
    json formats = json::array();
    for (const run::OutputFormat& f : run::OutputFormats()) {
        if (!f.label.empty())
            formats.push_back({{"name", f.name},
                               {"file", f.file},
                               {"files", json::array()},
                               {"mediaType", f.mediaType},
                               {"label", f.label}});
        for (json& format : formats)
            if (format["name"] == f.name) format["files"].push_back(f.file);
    }
    return formats;
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
    Send(res, Answer::Error(status, why));
}

// The request's JSON body; a refusal when it is not one JSON object.
std::optional<json> Body(const httplib::Request& req, httplib::Response& res) {
    // An empty body counts as {}, so a call without arguments needs none. The last argument turns
    // exceptions off: text that does not parse comes back as a discarded value.
    json body = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Refuse(res, 400, "the request body must be one JSON object");
        return std::nullopt;
    }
    return body;
}

TransportLimits Limits() {
    TransportLimits limits;
    limits.maxGatheredBody = MaxRequestBody;
    // Two more than the streams allowed: a stream past the limit is refused at once rather than kept waiting.
    limits.streamThreads = MaxEventStreams + 2;
    return limits;
}

// What a request that made a handler fail is told: why, in words of the API, never the exception's own text.
Answer Unanswerable(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const nlohmann::json::type_error& e) {
        // 316: a text to be written as JSON is not UTF-8, which only the request can have brought.
        if (e.id == 316) return Answer::Error(400, "the request holds text that is not UTF-8");
        return Answer::Error(400, "a value in the request has the wrong type");
    } catch (const nlohmann::json::exception&) {
        return Answer::Error(400, "a value in the request cannot be read");
    } catch (const std::invalid_argument&) {
        return Answer::Error(400, "a value in the request cannot be read");
    } catch (const std::out_of_range&) {
        return Answer::Error(400, "a number in the request is out of range");
    } catch (...) {
        return Answer::Error(500, "the viewer could not answer this request");
    }
}

// The sentence for an answer the HTTP library gave without a body.
std::string StatusSentence(int status) {
    switch (status) {
        case 400: return "the request cannot be read";
        case 404: return "there is no such page or call";
        case 405: return "the call does not take this method";
        case 413: return "the request body is larger than the viewer takes";
        case 414: return "the request's address is too long";
        case 416: return "the byte range lies outside the answer";
        default: return "the request was refused (" + std::to_string(status) + ")";
    }
}

}  // namespace

ViewServer::ViewServer(ViewSession& session, std::string token)
    : session_(session),
      token_(std::move(token)),
      server_(std::make_unique<HttpTransport>(Limits(), [](std::string_view path) { return path == EventsPath; })) {
    server_->set_payload_max_length(MaxRequestBody);
    server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
        Send(res, Unanswerable(failure));
    });
    using Handled = httplib::Server::HandlerResponse;
    server_->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return Handled::Unhandled;  // a refusal of the API's own
            Send(res, Answer::Error(res.status, StatusSentence(res.status)));
            return Handled::Handled;
        }));
    // Without the library's SO_REUSEPORT: a second viewer on a port in use must fail, not share it. No Nagle
    // delay (accepted sockets inherit it): an answer's body, written after its headers, goes at once.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    Routes();
}

ViewServer::~ViewServer() = default;

int ViewServer::Bind(const std::string& address, int port) {
    address_ = address;
    port_ = server_->Listen(address, port);
    if (port_ <= 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) +
                                 " (in use, or not an address of this machine)");
    return port_;
}

bool ViewServer::Serve() {
    return server_->listen_after_bind();
}

void ViewServer::Stop() {
    server_->stop();
}

bool ViewServer::Admitted(const httplib::Request& req, httplib::Response& res) const {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    if (!HostAllowed(req.get_header_value("Host"), address_, port_)) {
        Refuse(res, 403, "the Host header does not name this viewer");
        return false;
    }
    // Only the page itself may call: a page of another origin is refused even with the token.
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != "http://" + req.get_header_value("Host")) {
        Refuse(res, 403, "cross-origin requests are refused");
        return false;
    }
    // The page's scripts and styles hold nothing secret and are the same for everyone: they come without the
    // token, which module imports cannot carry. The page itself, which holds the token, and the API need it.
    const Asset* asset = FindAsset(req.path);
    if (asset && req.path != "/index.html" && req.method == "GET") return true;
    std::string given = req.get_header_value("X-Halvorin-Token");
    if (given.empty()) given = req.get_param_value("token");
    if (!SameSecret(given, token_)) {
        Refuse(res, 401,
               given.empty() ? "the token is missing: use the address the viewer printed"
                             : "the token is wrong: use the address the viewer printed");
        return false;
    }
    return true;
}

void ViewServer::ServeAsset(const httplib::Request& req, httplib::Response& res) const {
    const Asset* file = FindAsset(req.path == "/" ? "/index.html" : req.path);
    if (!file) return Refuse(res, 404, "no such file: " + req.path);
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                   "frame-ancestors 'none'");
    std::string bytes(file->bytes);
    // The page takes its token from here for the calls it makes (a 64-digit hex string).
    if (file->path == "/index.html")
        for (size_t at; (at = bytes.find("@TOKEN@")) != std::string::npos;) bytes.replace(at, 7, token_);
    res.set_content(bytes, std::string(file->contentType).c_str());
}

void ViewServer::ServeEvents(const httplib::Request& req, httplib::Response& res) {
    if (streams_.fetch_add(1) >= MaxEventStreams) {
        streams_.fetch_sub(1);
        return Refuse(res, 503, "too many event streams are open");
    }
    uint64_t last = session_.Events().LastId();
    try {
        if (req.has_header("Last-Event-ID")) last = std::stoull(req.get_header_value("Last-Event-ID"));
    } catch (const std::exception&) {
    }
    auto position = std::make_shared<uint64_t>(last);
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, position](size_t, httplib::DataSink& sink) {
            EventFeed& feed = session_.Events();
            if (feed.Closed()) {
                sink.done();
                return true;
            }
            std::string chunk;
            if (std::optional<Event> e = feed.Next(*position, std::chrono::seconds(2))) {
                *position = e->id;
                chunk = "id: " + std::to_string(e->id) + "\nevent: " + e->type + "\ndata: " + e->data + "\n\n";
            } else {
                chunk = ": still here\n\n";  // finds a page that has gone
            }
            return sink.write(chunk.data(), chunk.size());
        },
        [this](bool) { streams_.fetch_sub(1); });
}

// The API as tables: each GET reads the request's query, each POST its JSON body.
void ViewServer::Routes() {
    using Request = httplib::Request;
    using Response = httplib::Response;
    httplib::Server& s = *server_;
    s.set_pre_routing_handler([this](const Request& req, Response& res) {
        return Admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                  : httplib::Server::HandlerResponse::Handled;
    });
    s.Get("/", [this](const Request& req, Response& res) { ServeAsset(req, res); });
    s.Get(R"(/[A-Za-z0-9_.\-]+)", [this](const Request& req, Response& res) { ServeAsset(req, res); });
    s.Get(EventsPath, [this](const Request& req, Response& res) { ServeEvents(req, res); });

    using Query = Answer (*)(ViewSession&, const Request&);
    static const std::pair<const char*, Query> gets[] = {
        {"/api/files", [](ViewSession& v, const Request&) { return v.Files(); }},
        {"/api/fileinfo", [](ViewSession& v, const Request& r) { return v.FileInfo(r.get_param_value("file")); }},
        {"/api/workspace",
         [](ViewSession& v, const Request& r) { return v.Workspace(r.get_param_value("points") != "0"); }},
        {"/api/traces",
         [](ViewSession& v, const Request& r) {
             return v.Traces(r.get_param_value("pane"), r.get_param_value("version"));
         }},
        {"/api/formats", [](ViewSession&, const Request&) { return Answer::Json(ExportFormats()); }},
        {"/api/style", [](ViewSession&, const Request&) { return Answer::Json(render::PlotStyleJson()); }},
        {"/api/spectrum",
         [](ViewSession& v, const Request& r) {
             json query = json::object();
             try {
                 query["time"] = std::stod(r.get_param_value("time"));
                 if (r.has_param("pane")) query["pane"] = std::stoi(r.get_param_value("pane"));
             } catch (const std::exception&) {
                 return Answer::Error(400, "'time' (minutes) and 'pane' must be numbers");
             }
             return v.Spectrum(query);
         }},
        {"/api/export",
         [](ViewSession& v, const Request& r) {
             return v.Export(r.get_param_value("format"), r.get_param_value("file"));
         }},
    };
    s.Get("/api/session", [this](const Request&, Response& res) {
        Send(res, Answer::Json(json{{"session", offeredSession_}}));
    });
    for (const auto& [path, query] : gets)
        s.Get(path, [this, query](const Request& req, Response& res) { Send(res, query(session_, req)); });

    static const std::pair<const char*, Answer (ViewSession::*)(const json&)> posts[] = {
        {"/api/open", &ViewSession::Open},
        {"/api/select", &ViewSession::Select},
        {"/api/activate", &ViewSession::Activate},
        {"/api/closepane", &ViewSession::ClosePane},
        {"/api/script", &ViewSession::Script},
        {"/api/dialog", &ViewSession::Dialog},
        {"/api/messagebox", &ViewSession::MessageBox},
        {"/api/cancel", &ViewSession::Cancel},
        {"/api/xic", &ViewSession::Xic},
    };
    for (const auto& [path, member] : posts)
        s.Post(path, [this, member](const Request& req, Response& res) {
            if (const std::optional<json> body = Body(req, res)) Send(res, (session_.*member)(*body));
        });
}

}  // namespace halvorin::view
