#include "dependencies.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fopenmkdir.h"
#include "unique_fd.h"

namespace {

kel_dependency_record* current_record = nullptr;

// A path as make and ninja read it: a space, '#' and '$' would end or
// change the name.
bool needs_escape(char c) { return c == ' ' || c == '#' || c == '$'; }

void append_escaped(std::string& text, std::string_view path) {
    if (std::none_of(path.begin(), path.end(), needs_escape)) {
        text += path;
        return;
    }
    for (const char c : path) {
        if (c == ' ' || c == '#') text += '\\';
        if (c == '$') text += '$';
        text += c;
    }
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// The mode a file created with fopen gets: what the umask leaves of 0666.
mode_t created_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void kel_dependency_record::begin_page(std::string_view page) { pages_.push_back({std::string(page), {}}); }

void kel_dependency_record::opened(std::string_view file) {
    if (pages_.empty()) return;
    auto found = index_.find(file);
    if (found == index_.end()) {
        found = index_.emplace(std::string(file), static_cast<std::uint32_t>(names_.size())).first;
        names_.emplace_back(file);
        listed_on_.push_back(0);
    }
    const std::uint32_t name = found->second;
    if (listed_on_[name] == pages_.size()) return;
    listed_on_[name] = pages_.size();
    pages_.back().files.push_back(name);
}

std::string kel_dependency_record::text(bool shared_table) const {
    std::string text;
    std::size_t length = 0;
    for (const page_files& p : pages_) length += 2 * (p.path.size() + 2) + 32 * p.files.size();
    text.reserve(length);
    // Pages whose template never opened composed nothing, and are left out.
    std::vector<const page_files*> composed;
    for (const page_files& p : pages_)
        if (!p.files.empty()) composed.push_back(&p);
    std::vector<bool> named(names_.size(), false);  // a target already: no empty rule for it
    for (const page_files* p : composed) {
        append_escaped(text, p->path);
        text += ':';
        for (const std::uint32_t file : p->files) {
            text += ' ';
            append_escaped(text, names_[file]);
        }
        text += '\n';
        named[p->files.front()] = true;
        if (const auto page_as_file = index_.find(std::string_view(p->path)); page_as_file != index_.end())
            named[page_as_file->second] = true;
    }
    if (shared_table && composed.size() > 1) {
        for (const page_files* p : composed) {
            if (p != composed.front()) text += ' ';
            append_escaped(text, p->path);
        }
        text += ':';
        for (const page_files* p : composed) {
            text += ' ';
            append_escaped(text, names_[p->files.front()]);
        }
        text += '\n';
    }
    // An empty rule for every included file, so that make does not stop at
    // a part that has been deleted since.
    for (std::size_t name = 0; name < names_.size(); ++name) {
        if (named[name]) continue;
        append_escaped(text, names_[name]);
        text += ":\n";
    }
    return text;
}

bool kel_dependency_record::write(const std::string& path, bool shared_table) const {
    const std::string directory = directory_of(path);
    if (mkdir_p(directory.c_str()) != 0) return false;
    std::string temporary = path + ".XXXXXX";
    unique_fd fd(::mkstemp(temporary.data()));
    if (!fd) return false;
    const std::string bytes = text(shared_table);
    const bool written = ::fchmod(fd.get(), created_file_mode()) == 0 && write_all(fd.get(), bytes) && fd.close();
    const int error = errno;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = written ? errno : error;
        ::unlink(temporary.c_str());
        errno = cause;
        return false;
    }
    return true;
}

void kel_record_dependencies(kel_dependency_record* record) { current_record = record; }

bool kel_recording_dependencies() { return current_record != nullptr; }

void kel_dependency_opened(std::string_view file) {
    if (current_record != nullptr) current_record->opened(file);
}

void kel_dependency_page(std::string_view page) {
    if (current_record != nullptr) current_record->begin_page(page);
}
