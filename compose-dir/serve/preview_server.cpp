#include "preview_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <microhttpd.h>
#include <netinet/in.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "content_types.h"
#include "filled_text.h"
#include "front_end_texts.h"
#include "page_reports.h"
#include "reload_script.h"
#include "served_path.h"
#include "unique_fd.h"

namespace {

// Bounds on what a browser, or anything else, can make the preview hold.
constexpr unsigned most_connections = 512;
constexpr unsigned idle_seconds = 30;
// From a connection's start, or its last answer's end, to its whole request.
constexpr auto request_bound = std::chrono::seconds(15);
constexpr std::size_t request_memory = 16 * 1024;  // the request line and headers
constexpr unsigned ports_tried = 100;
constexpr auto keep_alive_every = std::chrono::seconds(10);

constexpr std::string_view not_found_page =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head>\n"
    "<body><h1>404 Not Found</h1><p>No page of this site is at this address.</p></body></html>\n";
constexpr std::string_view not_allowed_page =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>405 Method Not Allowed</title></head>\n"
    "<body><h1>405 Method Not Allowed</h1><p>This preview only answers GET and HEAD.</p></body></html>\n";

// A file as a request reads it: in memory when it is small enough to
// hold, since only then is it read whole before a composition can write
// it again, and the page script and reports can be put in; larger files
// (a video, an archive) are sent from their descriptor as they are.
constexpr off_t most_held = 64 * 1024 * 1024;

struct file_read {
    std::string bytes;
    struct stat status {};
    unique_fd large;  // the file, when it is larger than most_held
};

// The file resolved, whose status was taken as it was opened.
file_read read_file(kel_served_path& served) {
    file_read read{{}, served.status, {}};
    if (read.status.st_size > most_held) {
        read.large = std::move(served.file);
        return read;
    }
    read.bytes.resize(static_cast<std::size_t>(read.status.st_size));
    std::size_t have = 0;
    while (have < read.bytes.size()) {
        const ssize_t got = ::read(served.file.get(), read.bytes.data() + have, read.bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    read.bytes.resize(have);
    return read;
}

std::string http_date(std::time_t when) {
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

std::optional<std::time_t> read_http_date(const char* text) {
    std::tm parts{};
    const char* end = ::strptime(text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return ::timegm(&parts);
}

// The file's, and the reports shown over it: the same file with other
// reports is another answer.
std::string etag_of(const struct stat& status, const std::optional<kel_page_report>& report) {
    std::size_t reports = 0;
    if (report) {
        std::string all = report->failed ? "failed" : "";
        for (const std::string& line : report->lines) all += line + '\n';
        reports = std::hash<std::string>{}(all);
    }
    char text[128];
    std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx-%zx\"", static_cast<unsigned long long>(status.st_ino),
                  static_cast<unsigned long long>(status.st_size),
                  static_cast<unsigned long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec, reports);
    return text;
}

// The page with the reload script before its last </body>, or at its end.
std::string with_reload_script(std::string page, std::uint64_t announced) {
    std::size_t at = page.size();
    for (std::size_t i = page.size(); i >= 7; --i) {
        if (strncasecmp(page.data() + i - 7, "</body>", 7) == 0) {
            at = i - 7;
            break;
        }
    }
    page.insert(at,
                std::string(kel_reload_script_head) + std::to_string(announced) + std::string(kel_reload_script_tail));
    return page;
}

// True when the client's copy, as its conditional headers name it, is the file's.
bool client_has(MHD_Connection* connection, const std::string& etag, std::time_t modified) {
    if (const char* match = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH))
        return etag == match;
    const char* since = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
    if (since == nullptr) return false;
    const std::optional<std::time_t> when = read_http_date(since);
    return when && modified <= *when;
}

MHD_Result queue(MHD_Connection* connection, unsigned status, std::string_view body, std::string_view type) {
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(type).c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result queue_not_found(MHD_Connection* connection) {
    return queue(connection, MHD_HTTP_NOT_FOUND, not_found_page, "text/html; charset=utf-8");
}

MHD_Result queue_redirect(MHD_Connection* connection, const char* url) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    const std::string location = std::string(url) + "/";
    MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, location.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_MOVED_PERMANENTLY, response);
    MHD_destroy_response(response);
    return queued;
}

// One event stream's place among the announcements.
struct event_stream {
    kel_reload_events* events;
    std::uint64_t after;
    std::string pending;
    std::size_t sent = 0;
};

ssize_t send_next_events(event_stream* stream, char* buffer, std::size_t room) {
    while (stream->sent == stream->pending.size()) {
        stream->sent = 0;
        const std::optional<std::string> event = stream->events->next(stream->after, keep_alive_every);
        if (event) {
            stream->pending = *event;
        } else if (stream->events->closed()) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        } else {
            stream->pending = ": still here\n\n";  // keeps the idle timeout from closing the stream
        }
    }
    const std::size_t size = std::min(room, stream->pending.size() - stream->sent);
    std::memcpy(buffer, stream->pending.data() + stream->sent, size);
    stream->sent += size;
    return static_cast<ssize_t>(size);
}

ssize_t send_events(void* cls, std::uint64_t, char* buffer, std::size_t room) {
    try {
        return send_next_events(static_cast<event_stream*>(cls), buffer, room);
    } catch (...) {
        return MHD_CONTENT_READER_END_WITH_ERROR;  // nothing is thrown into libmicrohttpd
    }
}

void end_events(void* cls) { delete static_cast<event_stream*>(cls); }

MHD_Result queue_event_stream(MHD_Connection* connection, kel_reload_events& events) {
    // A browser connecting again names the last event it saw; a page's
    // first connection names the announcement the page was served at.
    const char* asked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID");
    if (asked == nullptr) asked = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
    auto* stream = new event_stream{&events, kel_stream_start(asked, events.last()), "retry: 500\n\n", 0};
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, send_events, stream, end_events);
    if (response == nullptr) {
        delete stream;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

size_t unescape(void*, MHD_Connection*, char* text) { return kel_unescape_request_path(text); }

// The address to listen on, IPv4 or IPv6, as the socket calls take it.
class socket_address {
public:
    explicit socket_address(const kel_listen_address& where) {
        if (where.ipv6()) {
            auto& six = reinterpret_cast<sockaddr_in6&>(storage_);
            six.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, where.address.c_str(), &six.sin6_addr);
        } else {
            auto& four = reinterpret_cast<sockaddr_in&>(storage_);
            four.sin_family = AF_INET;
            ::inet_pton(AF_INET, where.address.c_str(), &four.sin_addr);
        }
    }
    void set_port(std::uint16_t port) {
        if (storage_.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6&>(storage_).sin6_port = htons(port);
        else
            reinterpret_cast<sockaddr_in&>(storage_).sin_port = htons(port);
    }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage_); }

private:
    sockaddr_storage storage_{};
};

}  // namespace

struct kel_preview_handler {
    static MHD_Result queue_file(kel_preview_server& server, MHD_Connection* connection, const char* url) {
        kel_served_path served;
        std::optional<file_read> read;
        std::optional<kel_page_report> report;
        // Taken before the file is read: an announcement after it may be of
        // a change the page read does not hold, and reloads the tab.
        const std::uint64_t announced = server.events_.last();
        {
            // Waits for a composition to end: the page is then whole.
            const std::shared_lock whole(server.pages_);
            served = kel_resolve_served_path(server.root_, url);
            if (served.kind == kel_served_kind::file) read = read_file(served);
            if (read && kel_is_html(served.url_path) && server.reports_)
                report = server.reports_->report(served.url_path);
        }
        if (served.kind == kel_served_kind::folder_without_slash) return queue_redirect(connection, url);
        if (!read) return queue_not_found(connection);
        const std::string& file = served.url_path;
        const bool html = kel_is_html(file);
        const std::string etag = etag_of(read->status, report);
        const std::time_t modified = read->status.st_mtim.tv_sec;
        MHD_Response* response = nullptr;
        unsigned status = MHD_HTTP_OK;
        if (report && report->failed) {
            // A page that failed is shown as its reasons, whatever was left on disk.
            const std::string page = with_reload_script(kel_failed_page(served.url_path, *report), announced);
            status = MHD_HTTP_INTERNAL_SERVER_ERROR;
            response = MHD_create_response_from_buffer(page.size(), const_cast<char*>(page.data()),
                                                       MHD_RESPMEM_MUST_COPY);
        } else if (client_has(connection, etag, modified)) {
            status = MHD_HTTP_NOT_MODIFIED;
            response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        } else if (read->large) {
            // The response owns the descriptor from here, and closes it.
            response = MHD_create_response_from_fd(static_cast<std::uint64_t>(read->status.st_size), read->large.get());
            if (response != nullptr) read->large.release();
        } else {
            std::string body = std::move(read->bytes);
            if (report) body = kel_with_report_overlay(std::move(body), *report);
            if (html) body = with_reload_script(std::move(body), announced);
            response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (response == nullptr) return MHD_NO;
        if (status != MHD_HTTP_NOT_MODIFIED)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                    std::string(kel_content_type(file)).c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, etag.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, http_date(modified).c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        return queued;
    }

    static void notify_connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
        auto& deadlines = *static_cast<kel_preview_server*>(cls)->deadlines_;
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            deadlines.closed(connection);
        } else if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection,
                                                                            MHD_CONNECTION_INFO_CONNECTION_FD)) {
            deadlines.waiting(connection, info->connect_fd);
        }
    }

    // The connection, kept alive, waits for its next request.
    static void request_completed(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            static_cast<kel_preview_server*>(cls)->deadlines_->waiting(connection, info->connect_fd);
    }

    // Nothing is thrown into libmicrohttpd's C: a request that cannot be
    // answered, for want of memory, closes its connection.
    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload, size_t* upload_size, void** state) {
        try {
            return answer_request(cls, connection, url, method, version, upload, upload_size, state);
        } catch (...) {
            return MHD_NO;
        }
    }

    static MHD_Result answer_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                     const char*, const char*, size_t* upload_size, void** state) {
        auto& server = *static_cast<kel_preview_server*>(cls);
        server.deadlines_->answering(connection);
        const std::string_view asked = method;
        if (asked != MHD_HTTP_METHOD_GET && asked != MHD_HTTP_METHOD_HEAD) {
            // A body is not read: the answer comes before it, and the
            // connection is closed after it.
            *upload_size = 0;
            return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, not_allowed_page, "text/html; charset=utf-8");
        }
        // Answered once the whole request is in: an answer queued before
        // that closes the connection, where a browser would keep it.
        static int seen;
        if (*state == nullptr) {
            *state = &seen;
            return MHD_YES;
        }
        *upload_size = 0;
        if (url == kel_events_path) return queue_event_stream(connection, server.events_);
        return queue_file(server, connection, url);
    }
};

kel_preview_server::kel_preview_server(std::string root) : root_(std::move(root)) {
    if (root_.empty()) root_ = ".";
}

void kel_preview_server::composition_ends() {
    // The reports of the pages composed are read before a request can see them.
    if (reports_) reports_->catch_up();
    pages_.unlock();
}

kel_preview_server::~kel_preview_server() {
    events_.close();
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
    destination_.reset();
    reports_.reset();
}

void kel_preview_server::announce(const std::vector<std::string>& paths) {
    // Announced once the composition that wrote them has ended.
    const std::shared_lock whole(pages_);
    events_.announce(paths);
}

bool kel_preview_server::start(const kel_listen_address& where) {
    if (!kel_can_resolve_served_paths()) {
        error_ = kel_filled(kel_front_end_text_of<kel_front_end_text::no_open_beneath>, {std::strerror(errno)});
        return false;
    }
    // Made now, as the first composition would make it, so that its watch
    // sees that composition's pages too.
    std::error_code made;
    std::filesystem::create_directories(root_, made);
    destination_ = std::make_unique<kel_destination_watch>(
        root_, [this](const std::vector<std::string>& paths) { announce(paths); });
    if (!destination_->ready()) {
        error_ = kel_filled(kel_front_end_text_of<kel_front_end_text::destination_unwatched>,
                            {root_, destination_->error()});
        return false;
    }
    // Before the first request can ask for a report.
    reports_ = std::make_unique<kel_page_reports>(root_);
    deadlines_ = std::make_unique<kel_request_deadlines>(request_bound);
    socket_address address(where);
    const unsigned tries = where.port == 0 ? 1 : ports_tried;
    int failure = 0;
    for (unsigned i = 0; i < tries && where.port + i <= 65535; ++i) {
        address.set_port(static_cast<std::uint16_t>(where.port + i));
        errno = 0;
        daemon_ = MHD_start_daemon(
            MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC |
                (where.ipv6() ? MHD_USE_IPv6 : 0),
            0, nullptr, nullptr, &kel_preview_handler::answer, this, MHD_OPTION_SOCK_ADDR, address.get(),
            MHD_OPTION_CONNECTION_LIMIT, most_connections, MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, request_memory, MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr,
            MHD_OPTION_NOTIFY_CONNECTION, &kel_preview_handler::notify_connection, this, MHD_OPTION_NOTIFY_COMPLETED,
            &kel_preview_handler::request_completed, this, MHD_OPTION_END);
        if (daemon_ != nullptr) break;
        failure = errno;
        if (failure != EADDRINUSE) break;
    }
    if (daemon_ == nullptr) {
        error_ = kel_filled(
            kel_front_end_text_of<kel_front_end_text::cannot_listen>,
            {where.address, std::to_string(where.port),
             failure != 0 ? std::strerror(failure) : kel_front_end_text_of<kel_front_end_text::server_not_started>});
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    url_ = "http://" + where.authority(info != nullptr ? info->port : where.port) + "/";
    return true;
}

// Nothing is thrown across the module's edge: a preview that cannot be
// made is a null one, which the loader reports.
extern "C" __attribute__((visibility("default"))) kel_preview* kel_make_preview(const char* root) {
    try {
        return std::make_unique<kel_preview_server>(root).release();
    } catch (...) {
        return nullptr;
    }
}
