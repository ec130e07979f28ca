// Files held in memory in place of the operating system's, for tests and fuzz
// targets that compose many small sites: no file is created on a disk.
//
// A template is read from its bytes as they were added. A file whose status
// is asked for, or that is opened as a page, becomes a memory file (memfd)
// with a real descriptor, so that its identity is the same whichever way the
// engine looks at it, a page is written as any page, and a template that
// includes its own page reads what was written.
//
// What the engine opens and takes the status of by path, and what it reads,
// writes and cuts through the descriptors of those memory files, is
// recorded per path, so that a test can tell how the engine went about a
// page as well as what the page holds. A directory is the files whose
// paths begin with its own and a slash; it holds no links.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_system.h"

// What the engine has done to a file by its path and through its
// descriptors: calls counted as the engine made them, however many system
// calls each took, whether they found a file or not.
struct memory_file_traffic {
    std::uint64_t opens = 0;  // for reading or writing
    std::uint64_t stats = 0;  // by path, a link's own or through a descriptor
    std::uint64_t reads = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t writes = 0;
    std::uint64_t bytes_written = 0;
    std::vector<off_t> cuts;  // the lengths cut to, in their order
};

class memory_file_system final : public kel_file_system {
public:
    // A template at path, replacing whatever was there.
    void add(const std::string& path, std::string_view bytes);
    // A template at path held in a memory file from the start, replacing
    // whatever was there: the engine reads it through its descriptor, as
    // it reads a file on a disk.
    void add_as_file(const std::string& path, std::string_view bytes);
    // Forgets every file.
    void clear() {
        files_.clear();
        paths_.clear();
        traffic_.clear();
    }
    // The bytes of the file at path; empty when there is none.
    std::string bytes_of(const std::string& path) const;
    // What the engine has done to the file at path since it was added or
    // first looked for; nothing for a path never touched.
    memory_file_traffic traffic_of(const std::string& path) const;

    kel_opened_template open_template(const char* path) override;
    bool take_status(const char* path, struct stat& status) override;
    kel_opened_page open_page(const char* path, kel_page_opening how) override;
    kel_opened_template open_template_as(const char* path, const struct stat& known) override;
    unique_fd open_unnamed(int directory) override;
    bool list_names(const char* path, std::vector<std::string>& names) override;
    bool take_link_status(const char* path, struct stat& status) override;
    // The dependency file's own calls, which go to the disk.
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
    using identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

    struct file {
        kel_template_bytes bytes;  // while no page has been written into it
        unique_fd memory_file;     // once its status or a page was asked for
        identity memory_identity;  // of memory_file
    };

    file* find(const char* path);
    const unique_fd& memory_file_of(const std::string& path, file& f);
    void put(const std::string& path, file f);
    // The traffic of the memory file open at fd, or null for any other descriptor.
    memory_file_traffic* traffic_at(int fd);

    std::map<std::string, file> files_;
    // The path of each memory file, to record what goes through a descriptor.
    std::map<identity, std::string> paths_;
    std::map<std::string, memory_file_traffic> traffic_;
};
