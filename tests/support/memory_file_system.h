// Files held in memory in place of the operating system's, for tests and fuzz
// targets that compose many small sites: no file is created on a disk.
//
// A template is read from its bytes as they were added. A file whose status
// is asked for, or that is opened as a page, becomes a memory file (memfd)
// with a real descriptor, so that its identity is the same whichever way the
// engine looks at it, a page is written as any page, and a template that
// includes its own page reads what was written.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "file_system.h"

class memory_file_system final : public kel_file_system {
public:
    // A template at path, replacing whatever was there.
    void add(const std::string& path, std::string_view bytes);
    // Forgets every file.
    void clear() { files_.clear(); }
    // The bytes of the file at path; empty when there is none.
    std::string bytes_of(const std::string& path) const;

    kel_opened_template open_template(const char* path) override;
    bool take_status(const char* path, struct stat& status) override;
    kel_opened_page open_page(const char* path, kel_page_opening how) override;

    bool status_of(int fd, struct stat& status) override;
    bool cut(int fd, off_t length) override;
    ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) override;
    ssize_t read_on(int fd, void* buffer, std::size_t size) override;
    write_outcome write_all(int fd, const void* data, std::size_t size) override;
    write_outcome write_both(int fd, std::string_view first, std::string_view second) override;

private:
    struct file {
        kel_template_bytes bytes;  // while no page has been written into it
        unique_fd memory_file;     // once its status or a page was asked for
    };

    file* find(const char* path);
    static const unique_fd& memory_file_of(const std::string& path, file& f);

    std::map<std::string, file> files_;
};
