// What each page's last composition reported, read from the watch's own
// lines on standard error as they go out: standard error is turned into a
// pipe whose reader writes every byte on to where it went before and
// notes, for each page, the diagnostics and warnings between its report
// line and its outcome, and whether it failed. The lines that the watch
// leaves out, of pages that composed and wrote nothing, come from the watch
// itself instead.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "unique_fd.h"

struct kel_page_report {
    std::vector<std::string> lines;  // as written, each without its newline
    bool failed = false;
};

// Reads one line of the watch's standard error at a time.
class kel_report_reader {
public:
    explicit kel_report_reader(std::string destination_dir) : destination_(std::move(destination_dir)) {}

    void read_line(const std::string& line);
    // A page's report line, whole, that was left out of standard error
    // since its page composed and wrote nothing. It is read apart from the
    // lines written: those of a page being read may still be on their way.
    void read_left_out(const std::string& line);

    // The report of the page at url_path ("/a.html") when its last
    // composition wrote anything or failed.
    std::optional<kel_page_report> report(const std::string& url_path) const;

private:
    void page_done(kel_page_report report);
    static bool is_report_line(const std::string& line);
    // The page of a report line, as a URL path, when it is one of the
    // destination's; space is where its destination ends.
    std::optional<std::string> page_of(const std::string& line, std::size_t& space) const;

    std::string destination_;
    std::optional<std::string> page_;  // the page whose lines are being read
    kel_page_report reading_;
    std::map<std::string, kel_page_report> reports_;
};

class kel_page_reports {
public:
    explicit kel_page_reports(std::string destination_dir);
    ~kel_page_reports();
    kel_page_reports(const kel_page_reports&) = delete;
    kel_page_reports& operator=(const kel_page_reports&) = delete;

    bool ready() const { return thread_.joinable(); }

    // Waits until every byte written on standard error so far has been read.
    void catch_up();

    std::optional<kel_page_report> report(const std::string& url_path) const;

    // A page's report line that the watch left out (kel_report_reader::read_left_out).
    void left_out(const std::string& line);

private:
    void run();

    unique_fd saved_stderr_;
    unique_fd pipe_read_;
    unique_fd pipe_write_;
    mutable std::mutex mutex_;
    std::condition_variable read_;
    bool busy_ = false;
    bool ended_ = false;
    kel_report_reader reader_;
    std::thread thread_;
};

// The page, with an overlay before its last </body> listing report's
// lines, HTML-escaped.
std::string kel_with_report_overlay(std::string page, const kel_page_report& report);

// The page served for one that failed: its reasons, HTML-escaped.
std::string kel_failed_page(const std::string& url_path, const kel_page_report& report);

std::string kel_html_escaped(const std::string& text);
