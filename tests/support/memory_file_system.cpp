#include "memory_file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Another descriptor on the memory file, open on it afresh as a file on a
// disk is opened: at offset 0, whatever an earlier descriptor's writes moved.
unique_fd duplicate(const unique_fd& fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    return unique_fd{::open(self.c_str(), O_RDWR | O_CLOEXEC)};
}

std::string read_whole(int fd) {
    std::string bytes;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got <= 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
        at += got;
    }
}

}  // namespace

void memory_file_system::add(const std::string& path, std::string_view bytes) {
    put(path, {std::make_shared<const std::string>(bytes), unique_fd{}, {}});
}

void memory_file_system::add_as_file(const std::string& path, std::string_view bytes) {
    put(path, {std::make_shared<const std::string>(bytes), unique_fd{}, {}});
    file& f = files_[path];
    if (memory_file_of(path, f)) f.bytes.reset();
}

void memory_file_system::put(const std::string& path, file f) {
    if (const file* old = find(path.c_str()); old != nullptr && old->memory_file) paths_.erase(old->memory_identity);
    files_[path] = std::move(f);
    traffic_.erase(path);
}

memory_file_system::file* memory_file_system::find(const char* path) {
    const auto found = files_.find(path);
    return found != files_.end() ? &found->second : nullptr;
}

std::string memory_file_system::bytes_of(const std::string& path) const {
    const auto found = files_.find(path);
    if (found == files_.end()) return {};
    return found->second.bytes ? *found->second.bytes : read_whole(found->second.memory_file.get());
}

// Made on first need, holding the template's bytes; invalid when that failed.
const unique_fd& memory_file_system::memory_file_of(const std::string& path, file& f) {
    if (f.memory_file) return f.memory_file;
    f.memory_file = unique_fd{::memfd_create(path.c_str(), MFD_CLOEXEC)};
    const std::string_view bytes = f.bytes ? std::string_view(*f.bytes) : std::string_view();
    struct stat status {};
    if (f.memory_file &&
        (::pwrite(f.memory_file.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
         ::fstat(f.memory_file.get(), &status) != 0))
        f.memory_file = unique_fd{};
    if (!f.memory_file) return f.memory_file;
    f.memory_identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    paths_[f.memory_identity] = path;
    return f.memory_file;
}

memory_file_traffic memory_file_system::traffic_of(const std::string& path) const {
    const auto found = traffic_.find(path);
    return found != traffic_.end() ? found->second : memory_file_traffic{};
}

// The engine's descriptors are duplicates of the memory files', and a
// number may be closed and taken again by any file, so a descriptor is
// known by the file it is open on, never by its number.
memory_file_traffic* memory_file_system::traffic_at(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return nullptr;
    const auto path =
        paths_.find({static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
    return path != paths_.end() ? &traffic_[path->second] : nullptr;
}

kel_opened_template memory_file_system::open_template(const char* path) {
    ++traffic_[path].opens;
    file* f = find(path);
    if (f == nullptr) return {nullptr, std::nullopt, nullptr, ENOENT};
    if (f->bytes) return {nullptr, std::nullopt, f->bytes, 0};
    unique_fd fd = duplicate(f->memory_file);
    file_ptr stream{fd ? ::fdopen(fd.get(), "r") : nullptr};
    if (!stream) return {nullptr, std::nullopt, nullptr, errno};
    (void)fd.release();
    struct stat status {};
    ::fstat(::fileno(stream.get()), &status);
    return {std::move(stream), status, nullptr, 0};
}

kel_opened_template memory_file_system::open_template_as(const char* path, const struct stat&) {
    return open_template(path);
}

bool memory_file_system::take_status(const char* path, struct stat& status) {
    ++traffic_[path].stats;
    file* f = find(path);
    if (f == nullptr) {
        errno = ENOENT;
        return false;
    }
    const unique_fd& memory_file = memory_file_of(path, *f);
    return memory_file && ::fstat(memory_file.get(), &status) == 0;
}

kel_opened_page memory_file_system::open_page(const char* path, kel_page_opening how) {
    ++traffic_[path].opens;
    file* f = find(path);
    if (f != nullptr && how == kel_page_opening::new_only) {
        errno = EEXIST;
        return {};
    }
    if (f == nullptr) f = &(files_[path] = {});
    unique_fd fd = duplicate(memory_file_of(path, *f));
    if (!fd) return {};
    // From now on the file is read as the page written into it.
    f->bytes.reset();
    if (how != kel_page_opening::making_directories) return {std::move(fd), nullptr};
    if (::ftruncate(fd.get(), 0) != 0) return {};
    file_ptr stream{::fdopen(fd.get(), "w")};
    if (stream) (void)fd.release();
    return {unique_fd{}, std::move(stream)};
}

// The names of the directory: each file's path past the directory's and
// its slash, up to the next slash, once.
bool memory_file_system::list_names(const char* path, std::vector<std::string>& names) {
    std::string directory = path;
    while (!directory.empty() && directory.back() == '/') directory.pop_back();
    if (find(directory.c_str()) != nullptr) {
        errno = ENOTDIR;
        return false;
    }
    const std::string prefix = directory.empty() || directory == "." ? std::string() : directory + '/';
    const std::size_t before = names.size();
    for (auto at = files_.lower_bound(prefix); at != files_.end() && at->first.starts_with(prefix); ++at) {
        const std::string_view rest = std::string_view(at->first).substr(prefix.size());
        const std::string_view name = rest.substr(0, rest.find('/'));
        if (names.size() == before || names.back() != name) names.emplace_back(name);
    }
    if (names.size() == before && !prefix.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// No file in memory is a link.
bool memory_file_system::take_link_status(const char* path, struct stat& status) { return take_status(path, status); }

// A dependency file is no file of a site: it goes to the disk as it always has.
unique_fd memory_file_system::open_unnamed(int directory) {
    return kel_operating_system_files().open_unnamed(directory);
}

bool memory_file_system::read_link(const char* path, std::string& target) {
    return kel_operating_system_files().read_link(path, target);
}

bool memory_file_system::make_directories(const char* path) {
    return kel_operating_system_files().make_directories(path);
}

unique_fd memory_file_system::open_directory(const char* path) {
    return kel_operating_system_files().open_directory(path);
}

unique_fd memory_file_system::open_in_place(const char* path) {
    return kel_operating_system_files().open_in_place(path);
}

unique_fd memory_file_system::create_at(int directory, const char* name) {
    return kel_operating_system_files().create_at(directory, name);
}

bool memory_file_system::link_unnamed(int fd, int directory, const char* name) {
    return kel_operating_system_files().link_unnamed(fd, directory, name);
}

bool memory_file_system::rename_at(int directory, const char* from, const char* to) {
    return kel_operating_system_files().rename_at(directory, from, to);
}

bool memory_file_system::remove_at(int directory, const char* name) {
    return kel_operating_system_files().remove_at(directory, name);
}

// Every file open in memory is a memory file with a real descriptor, which
// the system reads, writes and cuts as any other.
bool memory_file_system::status_of(int fd, struct stat& status) {
    if (memory_file_traffic* traffic = traffic_at(fd)) ++traffic->stats;
    return ::fstat(fd, &status) == 0;
}

bool memory_file_system::cut(int fd, off_t length) {
    if (memory_file_traffic* traffic = traffic_at(fd)) traffic->cuts.push_back(length);
    return ::ftruncate(fd, length) == 0;
}

namespace {

ssize_t recorded_read(memory_file_traffic* traffic, ssize_t got) {
    if (traffic == nullptr) return got;
    ++traffic->reads;
    if (got > 0) traffic->bytes_read += static_cast<std::uint64_t>(got);
    return got;
}

write_outcome recorded_write(memory_file_traffic* traffic, write_outcome outcome) {
    if (traffic == nullptr) return outcome;
    ++traffic->writes;
    traffic->bytes_written += outcome.written;
    return outcome;
}

}  // namespace

// The file is looked up before the call, whose errno must reach the engine as it was.
ssize_t memory_file_system::read_at(int fd, void* buffer, std::size_t size, off_t offset) {
    memory_file_traffic* traffic = traffic_at(fd);
    return recorded_read(traffic, pread_some(fd, buffer, size, offset));
}

ssize_t memory_file_system::read_on(int fd, void* buffer, std::size_t size) {
    memory_file_traffic* traffic = traffic_at(fd);
    return recorded_read(traffic, read_some(fd, buffer, size));
}

write_outcome memory_file_system::write_all(int fd, const void* data, std::size_t size) {
    memory_file_traffic* traffic = traffic_at(fd);
    return recorded_write(traffic, ::write_all(fd, data, size));
}

write_outcome memory_file_system::write_both(int fd, std::string_view first, std::string_view second) {
    memory_file_traffic* traffic = traffic_at(fd);
    return recorded_write(traffic, ::write_both(fd, first, second));
}
