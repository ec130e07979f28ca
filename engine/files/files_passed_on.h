// A file system that hands every call to another, for one that changes a
// few of them: a test's slow writes, say, or files without names refused.
// Whatever the seam gains is passed on here once, not in every such one.
#pragma once

#include "file_system.h"

// Calls go straight to files_ and do not come back through this object, so an override changes
// only its own call. A subclass that overrides open_template alone, say, still has
// open_regular_template and open_template_as served by files_ without its change.
class kel_files_passed_on : public kel_file_system {
public:
    // Keeps a reference only: files must outlive this object.
    explicit kel_files_passed_on(kel_file_system& files) : files_(files) {}

    kel_opened_template open_template(const char* path) override { return files_.open_template(path); }
    // The base class has a body for this one, so dropping the line would still compile, but files
    // would then be opened first and looked at after, losing an open that does not wait.
    kel_opened_template open_regular_template(const char* path) override { return files_.open_regular_template(path); }
    // The answer holds for files_ alone; a subclass that adds unguarded state of its own has to
    // answer false.
    bool callable_from_any_thread() const override { return files_.callable_from_any_thread(); }
    kel_opened_template open_template_as(const char* path, const struct stat& known) override {
        // The base class would drop known and call open_template, which may take the status again.
        return files_.open_template_as(path, known);
    }
    bool take_status(const char* path, struct stat& status) override { return files_.take_status(path, status); }
    kel_opened_page open_page(const char* path, kel_page_opening how) override { return files_.open_page(path, how); }
    unique_fd open_unnamed(int directory) override { return files_.open_unnamed(directory); }
    bool list_names(const char* path, std::vector<std::string>& names) override {
        return files_.list_names(path, names);
    }
    bool take_link_status(const char* path, struct stat& status) override {
        return files_.take_link_status(path, status);
    }
    bool read_link(const char* path, std::string& target) override { return files_.read_link(path, target); }
    bool make_directories(const char* path) override { return files_.make_directories(path); }
    unique_fd open_directory(const char* path) override { return files_.open_directory(path); }
    unique_fd open_in_place(const char* path) override { return files_.open_in_place(path); }
    unique_fd create_at(int directory, const char* name) override { return files_.create_at(directory, name); }
    bool link_unnamed(int fd, int directory, const char* name) override {
        return files_.link_unnamed(fd, directory, name);
    }
    bool rename_at(int directory, const char* from, const char* to) override {
        return files_.rename_at(directory, from, to);
    }
    bool remove_at(int directory, const char* name) override { return files_.remove_at(directory, name); }
    bool status_of(int fd, struct stat& status) override { return files_.status_of(fd, status); }
    bool cut(int fd, off_t length) override { return files_.cut(fd, length); }
    ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) override {
        return files_.read_at(fd, buffer, size, offset);
    }
    ssize_t read_on(int fd, void* buffer, std::size_t size) override { return files_.read_on(fd, buffer, size); }
    write_outcome write_all(int fd, const void* data, std::size_t size) override {
        return files_.write_all(fd, data, size);
    }
    write_outcome write_both(int fd, std::string_view first, std::string_view second) override {
        // Does not pass through write_all above, so a subclass that changes writes needs to
        // override both.
        return files_.write_both(fd, first, second);
    }

private:
    kel_file_system& files_;
};
