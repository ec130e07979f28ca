// compose-dir --serve as a browser meets it: only GET and HEAD, only files
// of the destination, whatever the path's spelling, each with its type,
// validators and no caching; the reload script in the page served and
// never in the file; the event stream announcing a save.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "site_program.h"
#include "unique_fd.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// compose-dir --serve on a free port of 127.0.0.1, started in dir.
class serving {
public:
    serving(const scratch_dir& dir, std::vector<std::string> options, std::string serve = "--serve=127.0.0.1:0")
        : program_(dir, KEL_COMPOSE_DIR, with(std::move(serve), std::move(options))) {}

    int end_with(int signal) { return program_.end_with(signal); }
    std::string errors() const { return program_.errors(); }

    // Waits, up to a bound far above any start, for the watch to be running;
    // the port it serves on, or 0.
    int port(const std::string& host = "127.0.0.1") const {
        const std::string said = "serving out/ at http://" + host + ":";
        for (auto waited = 0ms; waited < 10s; waited += 5ms) {
            const std::string text = errors();
            const std::size_t at = text.find(said);
            if (at != std::string::npos && text.find("Ctrl-C ends") != std::string::npos)
                return std::stoi(text.substr(at + said.size()));
            std::this_thread::sleep_for(5ms);
        }
        return 0;
    }

    // Waits, up to the same bound, for the watch to say it is watching.
    bool watching() const { return program_.reports("Ctrl-C ends"); }

    pid_t pid() const { return program_.pid(); }

private:
    static std::vector<std::string> with(std::string serve, std::vector<std::string> options) {
        options.insert(options.begin(), std::move(serve));
        return options;
    }

    site_program program_;
};

unique_fd connect_to(int port) {
    unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return unique_fd();
    return fd;
}

unique_fd connect_to_ipv6_loopback(int port) {
    unique_fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return unique_fd();
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += static_cast<std::size_t>(wrote);
    }
}

// Reads from fd until it is closed, until until is in what was read, or
// until a bound far above any answer's delay.
std::string read_answer(int fd, const std::string& until = {}) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (!until.empty() && got.find(until) != std::string::npos) break;
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t read = ::recv(fd, buffer, sizeof buffer, 0);
        if (read <= 0) break;
        got.append(buffer, static_cast<std::size_t>(read));
    }
    return got;
}

struct answer {
    int status = 0;
    std::string head;  // the status line and headers
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::nullopt;
        const std::size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// Sends request_line and headers, with Connection: close, and reads the answer.
answer ask(int port, const std::string& request_line, const std::string& headers = {}) {
    const unique_fd fd = connect_to(port);
    send_all(fd.get(), request_line + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
    const std::string got = read_answer(fd.get());
    answer parsed;
    const std::size_t end = got.find("\r\n\r\n");
    if (got.size() < 12 || end == std::string::npos) return parsed;
    parsed.status = std::stoi(got.substr(9, 3));
    parsed.head = got.substr(0, end);
    parsed.body = got.substr(end + 4);
    return parsed;
}

void write_site(const scratch_dir& dir) {
    dir.write("src/page.kel", "<html><body><p>page</p></body></html>\n");
    dir.write("secret.txt", "not to be served\n");
}

// The site of write_site, served with the default options, as most tests
// here start.
class served_site : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(port, 0) << server.errors(); }

    static const scratch_dir& written(const scratch_dir& site) {
        write_site(site);
        return site;
    }

    scratch_dir dir;
    serving server{written(dir), {}};
    const int port = server.port();
};

TEST_F(served_site, answers_only_get_and_head_and_only_files_under_the_destination) {
    dir.write("out/docs/index.html", "<p>docs</p>\n");
    dir.write("out/style.css", "p{}\n");
    fs::create_symlink("../secret.txt", dir / "out/outside.txt");
    fs::create_symlink("style.css", dir / "out/inside.css");
    fs::create_symlink(dir / "secret.txt", dir / "out/absolute.txt");
    fs::create_symlink(dir / "out/style.css", dir / "out/absolute-inside.css");
    fs::create_symlink("..", dir / "out/up");
    fs::create_symlink("../style.css", dir / "out/docs/up.css");
    fs::create_directories(dir / "out/leaky");
    fs::create_symlink("../../secret.txt", dir / "out/leaky/index.html");
    ASSERT_EQ(::mkfifo((dir / "out/pipe.html").c_str(), 0644), 0);
    const std::string index_page = read_file(dir / "out/docs/index.html");

    const struct {
        std::string request_line;
        int status;
    } cases[] = {
        {"GET /page.html HTTP/1.1", 200},
        {"HEAD /page.html HTTP/1.1", 200},
        {"POST /page.html HTTP/1.1", 405},
        {"PUT /page.html HTTP/1.1", 405},
        {"DELETE /page.html HTTP/1.1", 405},
        {"OPTIONS * HTTP/1.1", 405},
        {"GET /missing.html HTTP/1.1", 404},
        {"GET /../secret.txt HTTP/1.1", 404},
        {"GET /docs/../../secret.txt HTTP/1.1", 404},
        {"GET /%2e%2e/secret.txt HTTP/1.1", 404},
        {"GET /%2E%2E/secret.txt HTTP/1.1", 404},
        {"GET /.%2e/secret.txt HTTP/1.1", 404},
        {"GET /docs%2f..%2f..%2fsecret.txt HTTP/1.1", 404},
        {"GET /docs%2findex.html HTTP/1.1", 404},
        {"GET /docs%5cindex.html HTTP/1.1", 404},
        {"GET /page.html%00.css HTTP/1.1", 404},
        {"GET /page.html%zz HTTP/1.1", 404},
        {"GET /outside.txt HTTP/1.1", 404},
        {"GET /inside.css HTTP/1.1", 200},
        {"GET /docs/up.css HTTP/1.1", 200},
        {"GET /absolute.txt HTTP/1.1", 404},
        // Refused though it stays inside: an absolute link cannot be
        // followed beneath the destination alone.
        {"GET /absolute-inside.css HTTP/1.1", 404},
        {"GET /up/secret.txt HTTP/1.1", 404},
        {"GET /leaky/ HTTP/1.1", 404},
        {"GET /pipe.html HTTP/1.1", 404},
        {"GET /./page.html HTTP/1.1", 404},
        {"GET //page.html HTTP/1.1", 200},
        {"GET /docs/ HTTP/1.1", 200},
        {"GET /docs HTTP/1.1", 301},
        {"GET / HTTP/1.1", 404},  // a folder without index.html lists nothing
    };
    for (const auto& [request_line, status] : cases) {
        const answer got = ask(port, request_line);
        EXPECT_EQ(got.status, status) << request_line;
        if (status == 404) {
            EXPECT_NE(got.body.find("404 Not Found"), std::string::npos) << request_line;
            EXPECT_EQ(got.body.find("not to be served"), std::string::npos) << request_line;
        }
        if (status == 405) {
            EXPECT_EQ(got.header("Allow"), "GET, HEAD") << request_line;
        }
    }
    // A body is not read for a method refused; headers past the bound are refused.
    EXPECT_EQ(ask(port, "POST /page.html HTTP/1.1", "Content-Length: 7\r\n\r\na=1&b=2").status, 405);
    EXPECT_EQ(ask(port, "GET /page.html HTTP/1.1", "X-Big: " + std::string(20000, 'a') + "\r\n").status, 431);
    EXPECT_EQ(ask(port, "GET /" + std::string(20000, 'a') + " HTTP/1.1").status / 100, 4);
    EXPECT_EQ(ask(port, "GET /docs HTTP/1.1").header("Location"), "/docs/");
    EXPECT_NE(ask(port, "GET /docs/ HTTP/1.1").body.find("<p>docs</p>"), std::string::npos);
    EXPECT_EQ(ask(port, "HEAD /page.html HTTP/1.1").body, "");
    EXPECT_EQ(read_file(dir / "out/docs/index.html"), index_page);
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

// A file too large to hold in memory is sent as it is, from its descriptor.
TEST_F(served_site, sends_a_file_larger_than_it_holds_whole_and_as_it_is) {
    const std::uintmax_t size = 64 * 1024 * 1024 + 7;
    dir.write("out/large.html", "<html><body>");
    fs::resize_file(dir / "out/large.html", size);  // sparse: no disk taken
    const answer got = ask(port, "GET /large.html HTTP/1.1");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Length"), std::to_string(size));
    ASSERT_EQ(got.body.size(), size);
    EXPECT_EQ(got.body.substr(0, 12), "<html><body>");
    EXPECT_EQ(got.body.find("<script"), std::string::npos);
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

TEST_F(served_site, gives_each_file_its_type_length_validators_and_no_caching) {
    const struct {
        std::string file;
        std::string type;
    } cases[] = {
        {"a.css", "text/css; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.avif", "image/avif"},
        {"a.ico", "image/x-icon"},
        {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"a.txt", "text/plain; charset=utf-8"},
        {"a.xml", "application/xml"},
        {"a.wasm", "application/wasm"},
        {"a.unknown", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) {
        const std::string bytes = "bytes of " + file + " with a NUL: " + std::string(1, '\0') + "\n";
        dir.write("out/" + file, bytes);
        const answer got = ask(port, "GET /" + file + " HTTP/1.1");
        EXPECT_EQ(got.status, 200) << file;
        EXPECT_EQ(got.header("Content-Type"), type) << file;
        EXPECT_EQ(got.header("Content-Length"), std::to_string(bytes.size())) << file;
        EXPECT_EQ(got.header("Cache-Control"), "no-store") << file;
        EXPECT_EQ(got.body, bytes) << file;
    }

    const answer first = ask(port, "GET /a.css HTTP/1.1");
    const std::optional<std::string> etag = first.header("ETag");
    const std::optional<std::string> modified = first.header("Last-Modified");
    ASSERT_TRUE(etag && modified) << first.head;
    const answer unchanged = ask(port, "GET /a.css HTTP/1.1", "If-None-Match: " + *etag + "\r\n");
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_EQ(unchanged.body, "");
    EXPECT_EQ(ask(port, "GET /a.css HTTP/1.1", "If-Modified-Since: " + *modified + "\r\n").status, 304);
    EXPECT_EQ(ask(port, "GET /a.css HTTP/1.1", "If-None-Match: \"other\"\r\n").status, 200);
    EXPECT_EQ(ask(port, "GET /a.css HTTP/1.1", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n").status, 200);
    dir.write("out/a.css", "rewritten, longer than before\n");
    EXPECT_EQ(ask(port, "GET /a.css HTTP/1.1", "If-None-Match: " + *etag + "\r\n").status, 200);
    EXPECT_EQ(server.end_with(SIGINT), 0) << server.errors();
}

TEST_F(served_site, puts_the_reload_script_in_the_page_served_only_and_announces_a_save) {
    dir.write("out/docs/index.html", "<p>docs</p>\n");
    const std::string on_disk = read_file(dir / "out/page.html");
    EXPECT_EQ(on_disk, "<html><body><p>page</p></body></html> ");

    const answer page = ask(port, "GET /page.html HTTP/1.1");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    const std::size_t script = page.body.find("<script>");
    ASSERT_NE(script, std::string::npos) << page.body;
    EXPECT_NE(page.body.find("/__kelmora/events"), std::string::npos);
    EXPECT_LT(script, page.body.find("</body>"));
    EXPECT_EQ(page.header("Content-Length"), std::to_string(page.body.size()));
    // A page without a body gets the script at its end.
    EXPECT_NE(ask(port, "GET /docs/ HTTP/1.1").body.find("<script>"), std::string::npos);
    EXPECT_EQ(read_file(dir / "out/page.html"), on_disk);

    const unique_fd events = connect_to(port);
    send_all(events.get(), "GET /__kelmora/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    const std::string opening = read_answer(events.get(), "retry:");
    EXPECT_NE(opening.find("Content-Type: text/event-stream"), std::string::npos) << opening;

    dir.write("src/page.kel", "<html><body><p>saved</p></body></html>\n");
    const std::string change = read_answer(events.get(), "\"/page.html\"");
    EXPECT_NE(change.find("event: change\nid: "), std::string::npos) << change;
    EXPECT_NE(change.find("\ndata: [\"/page.html\"]"), std::string::npos) << change;
    EXPECT_EQ(read_file(dir / "out/page.html"), "<html><body><p>saved</p></body></html> ");
    // A file that another process writes, as an asset step does.
    dir.write("out/bundle.js", "let a;\n");
    EXPECT_NE(read_answer(events.get(), "\"/bundle.js\"").find("\"/bundle.js\""), std::string::npos);

    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
    // The port is free once it has ended.
    EXPECT_FALSE(connect_to(port)) << "still listening on " << port;
}

// The event stream of a server, read as far as each announcement waited for.
class event_stream {
public:
    explicit event_stream(int port) : fd_(connect_to(port)) {
        send_all(fd_.get(), "GET /__kelmora/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        seen_ = read_answer(fd_.get(), "retry:");
        from_ = seen_.size();
    }

    // Reads, up to a bound far above any announcement's delay, until
    // announcements after the one waited for before name every path of
    // url_paths, or, with or_everything, one says that everything changed
    // (as one does to a stream that fell behind); whether they did.
    bool announces(const std::vector<std::string>& url_paths, bool or_everything = false) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            if (or_everything && found_past("*")) return true;
            std::size_t last = from_;
            if (std::ranges::all_of(url_paths, [&](const std::string& path) { return seen_past(path, last); })) {
                from_ = last;
                return true;
            }
            if (std::chrono::steady_clock::now() >= end || !read_more()) return false;
        }
    }
    bool announces(const std::string& url_path) { return announces(std::vector<std::string>{url_path}); }

    // Writes a file of its own into the destination until one is announced
    // by name: every announcement before it has then been read.
    bool catches_up(const scratch_dir& dir) {
        for (int tries = 0; tries < 10; ++tries) {
            const std::string name = "caught-up-" + std::to_string(++marks_) + ".txt";
            dir.write("out/" + name, "\n");
            if (announces({"/" + name}, true) && seen_.rfind("\"/" + name + "\"") != std::string::npos) return true;
        }
        return false;
    }

    const std::string& seen() const { return seen_; }

private:
    // Whether the path is announced after the last one waited for; last
    // is moved past it.
    bool seen_past(const std::string& path, std::size_t& last) const {
        const std::string quoted = "\"" + path + "\"";
        const std::size_t at = seen_.find(quoted, from_);
        if (at == std::string::npos) return false;
        last = std::max(last, at + quoted.size());
        return true;
    }
    // Moves past the path's first announcement after the last one waited for.
    bool found_past(const std::string& path) {
        std::size_t last = from_;
        if (!seen_past(path, last)) return false;
        from_ = last;
        return true;
    }

    bool read_more() {
        pollfd waiting{fd_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) return true;
        char buffer[4096];
        const ssize_t read = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (read <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(read));
        return true;
    }

    unique_fd fd_;
    std::string seen_;
    std::size_t from_ = 0;
    int marks_ = 0;
};

struct destination_operation {
    const char* what;
    // Done to the destination while it is served; may check what is
    // served while the destination is gone.
    void (*operate)(const scratch_dir&, int port);
    std::vector<std::string> arrived;  // announced as the new folder comes: its files
    std::string moved_away;            // the old folder, where it went, or ""
    std::string stale_url;             // where a file written there would have been served
    std::string written;               // a file written in the new folder afterwards, under out/
};

// While the destination is gone, a request finds nothing, and nothing
// outside it.
void expect_nothing_served(int port) {
    for (const char* request_line : {"GET /page.html HTTP/1.1", "GET / HTTP/1.1", "GET /../secret.txt HTTP/1.1"}) {
        const answer got = ask(port, request_line);
        EXPECT_EQ(got.status, 404) << request_line;
        EXPECT_NE(got.body.find("404 Not Found"), std::string::npos) << request_line;
        EXPECT_EQ(got.body.find("not to be served"), std::string::npos) << request_line;
    }
}

const destination_operation destination_operations[] = {
    {"rm -rf out && mkdir out",
     [](const scratch_dir& dir, int port) {
         fs::remove_all(dir / "out");
         expect_nothing_served(port);
         fs::create_directory(dir / "out");
     },
     {},
     "",
     "",
     "fresh.css"},
    {"mv out out.old && mkdir out",
     [](const scratch_dir& dir, int port) {
         fs::rename(dir / "out", dir / "out.old");
         expect_nothing_served(port);
         fs::create_directory(dir / "out");
     },
     {},
     "out.old",
     "/stale.css",
     "fresh.css"},
    {"mv out out.old && mv out.new out",
     [](const scratch_dir& dir, int) {
         dir.write("out.new/ready.css", "ready\n");
         dir.write("out.new/docs/index.html", "<p>new docs</p>\n");
         fs::rename(dir / "out", dir / "out.old");
         fs::rename(dir / "out.new", dir / "out");
     },
     {"/docs/index.html", "/ready.css"},
     "out.old",
     "/stale.css",
     "docs/fresh.css"},
    {"out made again by a build step writing into it at once",
     [](const scratch_dir& dir, int) {
         fs::remove_all(dir / "out");
         dir.write("out/assets/app.css", "app\n");
     },
     {"/assets/app.css"},
     "",
     "",
     "assets/fresh.css"},
    {"out removed, then made again by a composition",
     [](const scratch_dir& dir, int port) {
         fs::remove_all(dir / "out");
         expect_nothing_served(port);
         dir.write("src/page.kel", "<html><body><p>into a new out</p></body></html>\n");
     },
     {"/page.html"},
     "",
     "",
     "fresh.css"},
    {"a folder of out moved away and made again",
     [](const scratch_dir& dir, int) {
         fs::rename(dir / "out/docs", dir / "docs.old");
         fs::create_directory(dir / "out/docs");
     },
     {},
     "docs.old",
     "/docs/stale.css",
     "docs/fresh.css"},
    {"a folder of out removed and copied back",
     [](const scratch_dir& dir, int) {
         dir.write("bak/index.html", "<p>copied docs</p>\n");
         fs::remove_all(dir / "out/docs");
         fs::copy(dir / "bak", dir / "out/docs", fs::copy_options::recursive);
     },
     {"/docs/index.html"},
     "",
     "",
     "docs/fresh.css"},
};

TEST(serve, follows_the_destination_and_its_folders_when_they_are_replaced) {
    for (const destination_operation& operation : destination_operations) {
        SCOPED_TRACE(operation.what);
        scratch_dir dir;
        write_site(dir);
        dir.write("out/docs/index.html", "<p>docs</p>\n");
        serving server(dir, {});
        const int port = server.port();
        ASSERT_NE(port, 0) << server.errors();
        event_stream events(port);

        operation.operate(dir, port);
        // A tab on one of them reloads, whether it is named or everything is.
        EXPECT_TRUE(events.announces(operation.arrived, true)) << events.seen();
        ASSERT_TRUE(events.catches_up(dir)) << events.seen();
        const std::size_t before = events.seen().size();
        if (!operation.moved_away.empty()) dir.write(operation.moved_away + "/stale.css", "stale\n");
        dir.write("out/" + operation.written, "fresh\n");
        EXPECT_TRUE(events.announces("/" + operation.written)) << events.seen();
        const std::string after = events.seen().substr(before);
        EXPECT_EQ(after.find("stale.css"), std::string::npos) << after;
        EXPECT_EQ(after.find("\"*\""), std::string::npos) << after;

        const answer fresh = ask(port, "GET /" + operation.written + " HTTP/1.1");
        EXPECT_EQ(fresh.status, 200);
        EXPECT_EQ(fresh.body, "fresh\n");
        if (!operation.stale_url.empty()) {
            EXPECT_EQ(ask(port, "GET " + operation.stale_url + " HTTP/1.1").status, 404);
        }
        // The watch writes its next page into the new folder, and it is announced.
        dir.write("src/page.kel", "<html><body><p>composed again</p></body></html>\n");
        EXPECT_TRUE(events.announces("/page.html")) << events.seen() << server.errors();
        EXPECT_NE(ask(port, "GET /page.html HTTP/1.1").body.find("<p>composed again</p>"), std::string::npos);
        EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
    }
}

// Asks for the page until what came holds text, or not, up to a bound far
// above any watch's delay; the last answer.
answer ask_until(int port, const std::string& page, const std::string& text, bool present) {
    answer got;
    for (auto waited = 0ms; waited < 10s; waited += 10ms) {
        got = ask(port, "GET " + page + " HTTP/1.1");
        if ((got.body.find(text) != std::string::npos) == present) break;
        std::this_thread::sleep_for(10ms);
    }
    return got;
}

TEST(serve, shows_a_pages_reports_over_it_and_a_failed_page_as_an_error_until_mended) {
    scratch_dir dir;
    dir.write("src/page.kel", "<html><body><p>page</p><@?i \"gone<x>\"@></body></html>\n");
    dir.write("src/clean.kel", "<html><body><p>clean</p></body></html>\n");
    fs::create_directories(dir / "src/broken.kel");
    serving server(dir, {});
    const int port = server.port();
    ASSERT_NE(port, 0) << server.errors();

    const answer page = ask(port, "GET /page.html HTTP/1.1");
    EXPECT_EQ(page.status, 200);
    const std::size_t overlay = page.body.find("kelmora-reports");
    ASSERT_NE(overlay, std::string::npos) << page.body;
    // Each report with its place, escaped: the page's own text is not.
    EXPECT_NE(page.body.find("src/page.kel:1:"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("gone&lt;x&gt;"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("gone<x>", overlay), std::string::npos) << page.body;
    EXPECT_LT(overlay, page.body.find("</body>"));
    EXPECT_EQ(read_file(dir / "out/page.html").find("kelmora-reports"), std::string::npos);
    EXPECT_EQ(ask(port, "GET /clean.html HTTP/1.1").body.find("kelmora-reports"), std::string::npos);

    const answer broken = ask(port, "GET /broken.html HTTP/1.1");
    EXPECT_EQ(broken.status, 500);
    EXPECT_NE(broken.body.find("<h1>Error</h1>"), std::string::npos) << broken.body;
    EXPECT_NE(broken.body.find("could not read src/broken.kel"), std::string::npos) << broken.body;
    EXPECT_NE(broken.body.find("FAILURE!!!"), std::string::npos) << broken.body;
    EXPECT_NE(broken.body.find("/__kelmora/events"), std::string::npos) << broken.body;

    // An answer with reports is not the same answer as the file alone.
    const std::optional<std::string> etag = page.header("ETag");
    ASSERT_TRUE(etag);
    dir.write("src/page.kel", "<html><body><p>mended</p></body></html>\n");
    const answer mended = ask_until(port, "/page.html", "kelmora-reports", false);
    EXPECT_EQ(mended.body.find("kelmora-reports"), std::string::npos) << mended.body;
    EXPECT_NE(mended.body.find("<p>mended</p>"), std::string::npos) << mended.body;
    EXPECT_NE(mended.header("ETag"), etag);

    fs::remove(dir / "src/broken.kel");
    dir.write("src/broken.kel", "<p>whole</p>\n");
    const answer whole = ask_until(port, "/broken.html", "<p>whole</p>", true);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.find("kelmora-reports"), std::string::npos) << whole.body;
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

// A page mended loses its overlay, whether the watch writes its clean line
// or leaves it out and tells the preview itself, and a page that breaks
// again has it back; the page beside it keeps its own.
TEST(serve, takes_an_overlay_away_from_a_mended_page_whose_line_is_left_out_or_written) {
    const std::string broken = "<html><body><p>page</p><@?i gone@></body></html>\n";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--isolated", "--jobs=2"},
          std::vector<std::string>{"--every-page"}}) {
        const bool every_page = !options.empty() && options.back() == "--every-page";
        SCOPED_TRACE(options.empty() ? "shared" : options.back());
        scratch_dir dir;
        dir.write("src/page.kel", broken);
        dir.write("src/other.kel", "<html><body><p>other</p><@?i lost@></body></html>\n");
        serving server(dir, options);
        const int port = server.port();
        ASSERT_NE(port, 0) << server.errors();
        EXPECT_NE(ask(port, "GET /page.html HTTP/1.1").body.find("kelmora-reports"), std::string::npos);

        dir.write("src/page.kel", "<html><body><p>mended</p></body></html>\n");
        const answer mended = ask_until(port, "/page.html", "kelmora-reports", false);
        EXPECT_EQ(mended.body.find("kelmora-reports"), std::string::npos) << mended.body;
        EXPECT_NE(mended.body.find("<p>mended</p>"), std::string::npos) << mended.body;
        const std::string clean_line = "src/page.kel -> out/page.html SUCCESS!\n";
        EXPECT_EQ(server.errors().find(clean_line) != std::string::npos, every_page) << server.errors();
        EXPECT_NE(ask(port, "GET /other.html HTTP/1.1").body.find("kelmora-reports"), std::string::npos);

        dir.write("src/page.kel", broken);
        const answer again = ask_until(port, "/page.html", "kelmora-reports", true);
        EXPECT_NE(again.body.find("kelmora-reports"), std::string::npos) << again.body;
        EXPECT_NE(again.body.find("<p>page</p>"), std::string::npos) << again.body;
        EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
    }
}

// Where a run writes a report of a shared part in its first page only, the
// preview shows it over every page that meets it.
TEST(serve, shows_a_report_of_a_shared_part_over_every_page_that_meets_it) {
    scratch_dir dir;
    dir.write("parts/head.kel", "<@?g titel@>\n");
    for (const char* name : {"a", "b", "c"})
        dir.write(std::string("src/") + name + ".kel",
                  "<html><body><@?s kel_include_path parts/@><@?i head@></body></html>\n");
    serving server(dir, {"--isolated", "--jobs=2"});
    const int port = server.port();
    ASSERT_NE(port, 0) << server.errors();
    for (const char* page : {"/a.html", "/b.html", "/c.html"}) {
        const answer served = ask(port, std::string("GET ") + page + " HTTP/1.1");
        EXPECT_NE(served.body.find("kelmora-reports"), std::string::npos) << page << "\n" << served.body;
        EXPECT_NE(served.body.find("parts/head.kel:1:11: warning: &quot;titel&quot; is not set"), std::string::npos)
            << page << "\n"
            << served.body;
    }
    EXPECT_EQ(server.errors().find("more page"), std::string::npos) << server.errors();
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

TEST_F(served_site, keeps_a_connection_for_the_next_request) {
    const unique_fd fd = connect_to(port);
    const std::string request = "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send_all(fd.get(), request);
    const std::string first = read_answer(fd.get(), "</html>");
    EXPECT_EQ(first.find("HTTP/1.1 200 OK"), 0U) << first;
    send_all(fd.get(), request);
    const std::string second = read_answer(fd.get(), "</html>");
    EXPECT_EQ(second.find("HTTP/1.1 200 OK"), 0U) << second;
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

// A listening socket on a free port of the loopback, which it holds.
unique_fd listening_on_a_free_port(int& port) {
    unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd.get(), 1) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return unique_fd();
    port = ntohs(address.sin_port);
    return fd;
}

TEST(serve, takes_the_next_free_port_when_the_one_asked_for_is_taken) {
    scratch_dir dir;
    write_site(dir);
    int taken = 0;
    const unique_fd holder = listening_on_a_free_port(taken);
    ASSERT_TRUE(holder);
    serving server(dir, {}, "--serve=127.0.0.1:" + std::to_string(taken));
    const int port = server.port();
    EXPECT_GT(port, taken) << server.errors();
    EXPECT_EQ(ask(port, "GET /page.html HTTP/1.1").status, 200);
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

TEST(serve, listens_on_the_loopback_from_port_8080_when_not_told_where) {
    scratch_dir dir;
    write_site(dir);
    serving server(dir, {}, "--serve");
    const int port = server.port();  // the URL it gave is on 127.0.0.1
    EXPECT_GE(port, 8080) << server.errors();
    EXPECT_EQ(ask(port, "GET /page.html HTTP/1.1").status, 200);
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

TEST(serve, listens_on_an_ipv6_address_when_given_one_in_brackets) {
    scratch_dir dir;
    write_site(dir);
    serving server(dir, {}, "--serve=[::1]:0");
    const int port = server.port("[::1]");
    ASSERT_NE(port, 0) << server.errors();
    const unique_fd six = connect_to_ipv6_loopback(port);
    ASSERT_TRUE(six);
    send_all(six.get(), "GET /page.html HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n");
    const std::string got = read_answer(six.get());
    EXPECT_EQ(got.find("HTTP/1.1 200 OK"), 0U) << got;
    EXPECT_NE(got.find("<p>page</p>"), std::string::npos) << got;
    EXPECT_FALSE(connect_to(port)) << "listening on IPv4 too";
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

// The HTTP library and the TLS libraries under it cost a run memory only
// when it serves.
TEST(serve, loads_the_http_library_only_when_serving) {
    scratch_dir dir;
    write_site(dir);
    const auto maps_of = [](pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/maps"); };
    serving watch(dir, {}, "--watch");
    ASSERT_TRUE(watch.watching()) << watch.errors();
    EXPECT_EQ(maps_of(watch.pid()).find("libmicrohttpd"), std::string::npos);
    EXPECT_EQ(watch.end_with(SIGTERM), 0) << watch.errors();
    serving served(dir, {});
    ASSERT_NE(served.port(), 0) << served.errors();
    EXPECT_NE(maps_of(served.pid()).find("libmicrohttpd"), std::string::npos);
    EXPECT_EQ(served.end_with(SIGTERM), 0) << served.errors();
}

// The number of the last announcement that a served page's script names.
std::optional<std::uint64_t> announced_in(const std::string& page) {
    const std::string marker = "/__kelmora/events?after=";
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(page.substr(at + marker.size()));
}

// What an event stream asked for with the given request line and headers
// has sent, read until until.
std::string stream_from(int port, const std::string& target, const std::string& headers, const std::string& until) {
    const unique_fd fd = connect_to(port);
    send_all(fd.get(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    return read_answer(fd.get(), until);
}

// A change announced while a page loads, before its script has opened the
// stream, still reaches it: the stream starts after the announcement the
// page was served at, or after the last event a reconnecting browser saw.
TEST(serve, announces_to_a_page_the_changes_made_since_it_was_served) {
    scratch_dir dir;
    write_site(dir);
    dir.write("src/other.kel", "<html><body><p>other</p></body></html>\n");
    serving server(dir, {});
    const int port = server.port();
    ASSERT_NE(port, 0) << server.errors();
    const std::optional<std::uint64_t> served_at = announced_in(ask(port, "GET /page.html HTTP/1.1").body);
    ASSERT_TRUE(served_at);
    {
        event_stream live(port);  // only to know when the save is announced
        dir.write("src/page.kel", "<html><body><p>saved</p></body></html>\n");
        ASSERT_TRUE(live.announces(std::string("/page.html")));
    }
    const std::string late = stream_from(port, "/__kelmora/events?after=" + std::to_string(*served_at),
                                         "Accept: text/event-stream\r\n", "\"/page.html\"");
    EXPECT_NE(late.find("data: [\"/page.html\"]"), std::string::npos) << late;
    const std::optional<std::uint64_t> now = announced_in(ask(port, "GET /page.html HTTP/1.1").body);
    ASSERT_TRUE(now);
    EXPECT_GT(*now, *served_at);

    // Numbers that name no announcement seen yet start the stream at the
    // last one: nothing old is sent; the next change is.
    for (const std::string& asked : {"?after=" + std::to_string(*now), std::string("?after=x1"),
                                     std::string("?after=99999999999"), std::string("?after=-1")}) {
        const unique_fd fd = connect_to(port);
        send_all(fd.get(), "GET /__kelmora/events" + asked + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string opening = read_answer(fd.get(), "retry:");
        dir.write("src/other.kel", "<html><body><p>other " + asked + "</p></body></html>\n");
        const std::string next = read_answer(fd.get(), "\"/other.html\"");
        EXPECT_EQ(next.find("/page.html"), std::string::npos) << asked << ": " << next;
        EXPECT_NE(next.find("\"/other.html\""), std::string::npos) << asked << ": " << next;
    }
    // A browser connecting again names the last event it saw.
    const std::string again = stream_from(port, "/__kelmora/events?after=" + std::to_string(*now),
                                          "Last-Event-ID: " + std::to_string(*served_at) + "\r\n", "\"*\"");
    EXPECT_NE(again.find("data: [\"*\"]"), std::string::npos) << "many behind, told everything: " << again;
    EXPECT_EQ(server.end_with(SIGTERM), 0) << server.errors();
}

}  // namespace
