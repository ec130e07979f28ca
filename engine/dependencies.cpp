#include "dependencies.h"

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
std::string escaped(std::string_view path) {
    std::string text;
    for (const char c : path) {
        if (c == ' ' || c == '#') text += '\\';
        if (c == '$') text += '$';
        text += c;
    }
    return text;
}

void append_rule(std::string& text, const std::vector<std::string>& targets, const std::vector<std::string>& files) {
    for (std::size_t i = 0; i < targets.size(); ++i) text += (i == 0 ? "" : " ") + escaped(targets[i]);
    text += ':';
    for (const std::string& file : files) text += ' ' + escaped(file);
    text += '\n';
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

void kel_dependency_record::begin_page(std::string_view page) { pages_.push_back({std::string(page), {}, {}}); }

void kel_dependency_record::opened(std::string_view file) {
    if (pages_.empty()) return;
    page_files& current = pages_.back();
    if (current.seen.emplace(file).second) current.files.emplace_back(file);
}

std::string kel_dependency_record::text(bool shared_table) const {
    std::string text;
    std::vector<std::string> pages, templates, parts;
    std::unordered_set<std::string> named;
    for (const page_files& p : pages_) {
        if (p.files.empty()) continue;  // its template never opened: nothing was composed
        append_rule(text, {p.path}, p.files);
        pages.push_back(p.path);
        templates.push_back(p.files.front());
        named.insert(p.path);
        named.insert(p.files.front());
    }
    if (shared_table && pages.size() > 1) append_rule(text, pages, templates);
    // An empty rule for every included file, so that make does not stop at
    // a part that has been deleted since.
    for (const page_files& p : pages_)
        for (std::size_t i = 1; i < p.files.size(); ++i)
            if (named.insert(p.files[i]).second) append_rule(text, {p.files[i]}, {});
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

void kel_dependency_opened(std::string_view file) {
    if (current_record != nullptr) current_record->opened(file);
}

void kel_dependency_page(std::string_view page) {
    if (current_record != nullptr) current_record->begin_page(page);
}
