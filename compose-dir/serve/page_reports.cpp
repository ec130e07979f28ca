/*
 * Puts a pipe in the place of descriptor 2 and runs a thread that copies what arrives to the
 * former standard error, then feeds it line by line to a parser. A report line selects a page, the
 * lines after it are gathered, and an outcome line files them under the page's URL path or clears
 * what was there. The thread and its callers share the parser under one mutex, and catch_up waits
 * for the pipe to drain, so it belongs before a lookup that must see the latest output. The last
 * functions turn a stored report into HTML.
 */
#include "page_reports.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::string_view report_prefix = "[compose-all-in-dir] ";
constexpr std::string_view arrow = " -> ";
constexpr std::string_view success = "SUCCESS!";
constexpr std::string_view failure = "FAILURE!!!";

// Where the last </body> starts, or the end.
std::size_t body_end(const std::string& page) {
    // i is the end of the candidate tag, 7 its length; a page shorter than that skips the loop, so
    // i - 7 never wraps.
    for (std::size_t i = page.size(); i >= 7; --i)
        if (strncasecmp(page.data() + i - 7, "</body>", 7) == 0) return i - 7;
    return page.size();
}

void write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

}  // namespace

// Works in one pass over the source, so the ampersands it adds are not escaped again: "<&" becomes
// "&lt;&amp;".
std::string kel_html_escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Needs page_ to be set. A clean success erases the report of an earlier failure, and resetting
// page_ makes read_line ignore what follows until the next report line.
void kel_report_reader::page_done(kel_page_report report) {
    if (report.lines.empty() && !report.failed)
        reports_.erase(*page_);
    else
        reports_[*page_] = std::move(report);
    page_.reset();
}

// "[compose-all-in-dir] SOURCE -> DESTINATION ", then the outcome or a
// report on the same line, or the reports on lines of their own.
bool kel_report_reader::is_report_line(const std::string& line) {
    return line.starts_with(report_prefix) && line.find(arrow) != std::string::npos;
}

// Expects a line that passed is_report_line, as the arrow is not checked for again. With
// destination_ "out/", a line ending in "-> out/a.html SUCCESS!" gives "/a.html" and leaves space
// at the blank before the outcome.
std::optional<std::string> kel_report_reader::page_of(const std::string& line, std::size_t& space) const {
    const std::size_t from = line.find(arrow) + arrow.size();
    space = line.find(' ', from);
    const std::string destination = line.substr(from, space == std::string::npos ? space : space - from);
    if (!destination.starts_with(destination_)) return std::nullopt;
    return "/" + destination.substr(destination_.size());
}

void kel_report_reader::read_line(const std::string& line) {
    if (is_report_line(line)) {
        std::size_t space = 0;
        page_ = page_of(line, space);
        // A destination outside the directory also unsets page_, so its lines are not added to the
        // page before it.
        if (!page_) return;
        reading_ = {};
        // The rest of the line is read as a line of its own, so an outcome on the report line
        // closes the page at once. reading_ must be emptied before this.
        if (space != std::string::npos && space + 1 < line.size()) read_line(line.substr(space + 1));
        return;
    }
    if (!page_) return;
    if (line == success) {
        page_done(std::move(reading_));
    } else if (line.starts_with(failure)) {
        reading_.failed = true;
        reading_.lines.push_back(line);
        page_done(std::move(reading_));
    } else if (!line.empty()) {
        reading_.lines.push_back(line);
    }
}

void kel_report_reader::read_left_out(const std::string& line) {
    if (!is_report_line(line)) return;
    std::size_t space = 0;
    const std::optional<std::string> page = page_of(line, space);
    // As the line would have, had it been written: the page is clean.
    if (page) reports_.erase(*page);
}

std::optional<kel_page_report> kel_report_reader::report(const std::string& url_path) const {
    const auto found = reports_.find(url_path);
    if (found == reports_.end()) return std::nullopt;
    return found->second;
}

kel_page_reports::kel_page_reports(std::string destination_dir) : reader_(std::move(destination_dir)) {
    std::array<int, 2> ends{};
    // What stdio still holds goes to the old standard error before the descriptor is swapped.
    std::fflush(stderr);
    saved_stderr_ = unique_fd(::fcntl(2, F_DUPFD_CLOEXEC, 3));
    // On this return and the one below, thread_ is not started, which is what makes ready() false.
    if (!saved_stderr_ || ::pipe2(ends.data(), O_CLOEXEC) != 0) return;
    pipe_read_ = unique_fd(ends[0]);
    pipe_write_ = unique_fd(ends[1]);
    // The copy at 2 does not inherit O_CLOEXEC, so child processes write into the pipe too.
    if (::dup2(pipe_write_.get(), 2) < 0) return;
    thread_ = std::thread([this] { run(); });
}

kel_page_reports::~kel_page_reports() {
    std::fflush(stderr);
    // The pipe has two write ends here, descriptor 2 and pipe_write_. Both must go before the
    // join, since run() returns when read gives 0, and that needs the last write end closed.
    if (saved_stderr_) ::dup2(saved_stderr_.get(), 2);
    pipe_write_.close();
    if (thread_.joinable()) thread_.join();
}

void kel_page_reports::run() {
    std::string line;
    std::array<char, 8192> buffer;
    for (;;) {
        pollfd waiting{pipe_read_.get(), POLLIN, 0};
        // Waiting happens in poll, not in read, so that busy_ is set before any byte leaves the
        // pipe but not while the thread is idle. Otherwise catch_up could find the pipe empty with
        // lines still unparsed, or wait on an idle reader.
        if (::poll(&waiting, 1, -1) < 0 && errno == EINTR) continue;
        {
            const std::lock_guard lock(mutex_);
            busy_ = true;
        }
        const ssize_t got = ::read(pipe_read_.get(), buffer.data(), buffer.size());
        if (got > 0) {
            // Written before the lock is taken, so a slow terminal does not block report().
            write_all(saved_stderr_.get(), buffer.data(), static_cast<std::size_t>(got));
            const std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[static_cast<std::size_t>(i)] != '\n') {
                    // line outlives the buffer: a line split between two reads is joined here.
                    line += buffer[static_cast<std::size_t>(i)];
                    continue;
                }
                reader_.read_line(line);
                line.clear();
            }
        }
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
            // An interrupted read is tried again; end of file or another error sets ended_, which
            // releases catch_up for good.
            if (got <= 0 && !(got < 0 && errno == EINTR)) ended_ = true;
        }
        read_.notify_all();
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

void kel_page_reports::catch_up() {
    if (!ready()) return;
    std::fflush(stderr);
    std::unique_lock lock(mutex_);
    for (;;) {
        int waiting = 0;
        // With the mutex held and busy_ false, the reader cannot be holding bytes it took, so an
        // empty pipe means all of them were parsed.
        if (ended_ || (!busy_ && ::ioctl(pipe_read_.get(), FIONREAD, &waiting) == 0 && waiting == 0)) return;
        read_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void kel_page_reports::left_out(const std::string& line) {
    const std::lock_guard lock(mutex_);
    reader_.read_left_out(line);
}

std::optional<kel_page_report> kel_page_reports::report(const std::string& url_path) const {
    const std::lock_guard lock(mutex_);
    // The report is a copy, so the caller can use it after the lock is gone.
    return reader_.report(url_path);
}

std::string kel_with_report_overlay(std::string page, const kel_page_report& report) {
    std::string overlay =
        "<div id=\"kelmora-reports\" style=\"position:fixed;left:0;right:0;bottom:0;max-height:50vh;overflow:auto;"
        "z-index:2147483647;margin:0;padding:0.5em 1em;background:#2b0b0b;color:#ffe0e0;"
        "font:13px/1.4 monospace;white-space:pre-wrap;border-top:3px solid #e04040\">";
    for (const std::string& line : report.lines) overlay += "<div>" + kel_html_escaped(line) + "</div>";
    overlay += "</div>\n";
    page.insert(body_end(page), overlay);
    return page;
}

std::string kel_failed_page(const std::string& url_path, const kel_page_report& report) {
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error: " +
                       kel_html_escaped(url_path) + "</title></head>\n<body><h1>Error</h1><p>The page " +
                       kel_html_escaped(url_path) + " failed to compose:</p>\n</body></html>\n";
    // The page built above has its own </body>, so the overlay with the reasons lands inside it.
    return kel_with_report_overlay(std::move(page), report);
}
