// A file system that passes every call on to another and notes whether one
// failed for want of a descriptor (EMFILE, ENFILE) or of memory (ENOMEM).
// Such a failure tells nothing of the file, only of the moment: a page
// composed beside others that met one may have failed where the same page
// composed alone would not, and is composed again alone.
#pragma once

#include <atomic>

#include "file_system.h"

class kel_shortage_noting_files final : public kel_file_system {
public:
    explicit kel_shortage_noting_files(kel_file_system& files) : files_(files) {}

    // Whether a call failed for want of a descriptor or memory since the
    // last forget_shortage(). A long page's writes are made from a thread of
    // their own, which has handed them back by the time its page ends.
    bool met_shortage() const { return met_.load(std::memory_order_relaxed); }
    void forget_shortage() { met_.store(false, std::memory_order_relaxed); }

    kel_opened_template open_template(const char* path) override;
    bool callable_from_any_thread() const override { return files_.callable_from_any_thread(); }
    kel_opened_template open_template_as(const char* path, const struct stat& known) override;
    kel_opened_template open_regular_template(const char* path) override;
    bool take_status(const char* path, struct stat& status) override;
    kel_opened_page open_page(const char* path, kel_page_opening how) override;
    unique_fd open_unnamed(int directory) override;
    bool list_names(const char* path, std::vector<std::string>& names) override;
    bool take_link_status(const char* path, struct stat& status) override;
    bool read_link(const char* path, std::string& target) override;
    bool make_directories(const char* path) override;
    unique_fd open_directory(const char* path) override;
    unique_fd open_in_place(const char* path) override;
    unique_fd create_at(int directory, const char* name) override;
    bool link_unnamed(int fd, int directory, const char* name) override;
    bool rename_at(int directory, const char* from, const char* to) override;
    bool remove_at(int directory, const char* name) override;
    bool status_of(int fd, struct stat& status) override;
    bool cut(int fd, off_t length) override;
    ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) override;
    ssize_t read_on(int fd, void* buffer, std::size_t size) override;
    write_outcome write_all(int fd, const void* data, std::size_t size) override;
    write_outcome write_both(int fd, std::string_view first, std::string_view second) override;

private:
    // Notes error when it is a shortage; errno is left as it is.
    void note(int error);
    // Notes errno when a call did not succeed.
    void note_unless(bool succeeded);

    kel_file_system& files_;
    std::atomic<bool> met_{false};
};
