#include "file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "fopenmkdir.h"

namespace {

class operating_system_files final : public kel_file_system {
public:
    kel_opened_template open_template(const char* path) override {
        kel_opened_template opened{file_ptr{std::fopen(path, "r")}, std::nullopt, nullptr, 0};
        if (!opened.file) {
            opened.error = errno;
            return opened;
        }
        struct stat status {};
        if (::fstat(::fileno(opened.file.get()), &status) == 0) opened.status = status;
        return opened;
    }

    bool callable_from_any_thread() const override { return true; }

    kel_opened_template open_template_as(const char* path, const struct stat& known) override {
        kel_opened_template opened{file_ptr{std::fopen(path, "r")}, known, nullptr, 0};
        if (!opened.file) opened = {nullptr, std::nullopt, nullptr, errno};
        return opened;
    }

    bool take_status(const char* path, struct stat& status) override { return ::stat(path, &status) == 0; }

    kel_opened_page open_page(const char* path, kel_page_opening how) override {
        switch (how) {
        case kel_page_opening::new_only: return {unique_fd{::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666)}, nullptr};
        case kel_page_opening::existing_too: return {unique_fd{::open(path, O_WRONLY | O_CREAT, 0666)}, nullptr};
        case kel_page_opening::making_directories: break;
        }
        return {unique_fd{}, fopen_mkdir(path, "w")};
    }

    unique_fd open_unnamed(int directory) override {
        return unique_fd{::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    }

    bool status_of(int fd, struct stat& status) override { return ::fstat(fd, &status) == 0; }

    bool cut(int fd, off_t length) override { return ::ftruncate(fd, length) == 0; }

    ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) override {
        return pread_some(fd, buffer, size, offset);
    }

    ssize_t read_on(int fd, void* buffer, std::size_t size) override { return read_some(fd, buffer, size); }

    write_outcome write_all(int fd, const void* data, std::size_t size) override { return ::write_all(fd, data, size); }

    write_outcome write_both(int fd, std::string_view first, std::string_view second) override {
        return ::write_both(fd, first, second);
    }
};

}  // namespace

kel_file_system& kel_operating_system_files() {
    static operating_system_files the_operating_system;
    return the_operating_system;
}
