// compose-dir --serve: the destination directory served over HTTP/1.1 by
// libmicrohttpd's threads, read-only, with the reload script in every page
// served and an event stream announcing the files written again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "destination_watch.h"
#include "page_reports.h"
#include "preview.h"
#include "reload_events.h"
#include "request_deadlines.h"

struct MHD_Daemon;

class kel_preview_server final : public kel_preview {
public:
    explicit kel_preview_server(std::string root);
    ~kel_preview_server() override;
    kel_preview_server(const kel_preview_server&) = delete;
    kel_preview_server& operator=(const kel_preview_server&) = delete;

    bool start(const kel_listen_address& where) override;
    const std::string& error() const override { return error_; }
    const std::string& url() const override { return url_; }

    // A composition holds the pages from its start to its end: a request
    // for a file waits until then, so that no page is served half written.
    void composition_begins() override { pages_.lock(); }
    void composition_ends() override;
    // A page composed clean: it loses its reports.
    void line_left_out(const std::string& line) override {
        if (reports_) reports_->left_out(line);
    }

    friend struct kel_preview_handler;  // libmicrohttpd's callbacks

private:
    void announce(const std::vector<std::string>& paths);

    std::string root_;
    std::shared_mutex pages_;
    kel_reload_events events_;
    std::unique_ptr<kel_destination_watch> destination_;
    std::unique_ptr<kel_page_reports> reports_;
    std::unique_ptr<kel_request_deadlines> deadlines_;  // outlives the daemon, which tells it of closes
    MHD_Daemon* daemon_ = nullptr;
    std::string error_;
    std::string url_;
};
