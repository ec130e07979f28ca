/*
 * Collects which files each page opens during a run and writes them as rules for make or ninja.
 * Page starts and file opens go to the current record, and are dropped while none is set. The
 * record is flat: page paths joined in one string, file names stored once and numbered, and one
 * list of those numbers in which a page owns the stretch up to the next page's start. A page must
 * therefore begin before its files are opened.
 */
#include "dependencies.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "file_ptr.h"
#include "fopenmkdir.h"
#include "unique_fd.h"

namespace {

kel_dependency_record* current_record = nullptr;

// A path as make and ninja read it: a space, '#' and '$' would end or
// change the name.
bool needs_escape(char c) { return c == ' ' || c == '#' || c == '$'; }

void put_path(std::FILE* out, std::string_view path) {
    if (std::none_of(path.begin(), path.end(), needs_escape)) {
        std::fwrite(path.data(), 1, path.size(), out);
        return;
    }
    for (const char c : path) {
        if (needs_escape(c)) std::fputc(c == '$' ? '$' : '\\', out);
        std::fputc(c, out);
    }
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The slash is kept, so that "/x.d" gives "/" and not an empty path.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The mode a file created with fopen gets: what the umask leaves of 0666.
mode_t created_file_mode() {
    // umask tells the old mask only while setting a new one, so it is put back at once; a mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes the rules into the file open at fd, which it closes; true when
// every byte reached the file.
bool write_file(unique_fd fd, const kel_dependency_record& record, bool shared_table) {
    // mkstemp creates the file with mode 0600, which the rename would carry over to the target.
    if (::fchmod(fd.get(), created_file_mode()) != 0) return false;
    file_ptr out(::fdopen(fd.get(), "w"));
    if (!out) return false;
    // The stream owns the descriptor from here on; left in fd too, it would be closed twice.
    fd.release();
    std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 16);
    record.write_rules(out.get(), shared_table);
    const bool failed = std::ferror(out.get()) != 0;
    return close_file(out) && !failed;
}

}  // namespace

void kel_dependency_record::begin_page(std::string_view page) {
    pages_.push_back({paths_.size(), page.size(), files_.size()});
    paths_ += page;
}

void kel_dependency_record::opened(std::string_view file) {
    if (pages_.empty()) return;
    auto found = index_.find(file);
    if (found == index_.end()) {
        const std::string& name = names_.emplace_back(file);
        found = index_.emplace(name, static_cast<std::uint32_t>(names_.size() - 1)).first;
        listed_on_.push_back(0);
    }
    const std::uint32_t name = found->second;
    // The entry is the last page, counted from 1, that listed this file, so 0 means none yet and a
    // repeat needs no search. Opening a, b, a on the first page and b on the second leaves 0, 1, 1
    // in files_.
    if (listed_on_[name] == pages_.size()) return;
    listed_on_[name] = pages_.size();
    files_.push_back(name);
}

std::string_view kel_dependency_record::path_of(std::size_t page) const {
    return std::string_view(paths_).substr(pages_[page].path_at, pages_[page].path_size);
}

std::span<const std::uint32_t> kel_dependency_record::files_of(std::size_t page) const {
    const std::size_t end = page + 1 < pages_.size() ? pages_[page + 1].first_file : files_.size();
    return std::span(files_).subspan(pages_[page].first_file, end - pages_[page].first_file);
}

void kel_dependency_record::write_rules(std::FILE* out, bool shared_table) const {
    // Pages whose template never opened composed nothing, and are left out.
    std::vector<std::size_t> composed;
    for (std::size_t page = 0; page < pages_.size(); ++page)
        if (!files_of(page).empty()) composed.push_back(page);
    std::vector<bool> named(names_.size(), false);  // a target or a template: no empty rule for it
    for (const std::size_t page : composed) {
        put_path(out, path_of(page));
        std::fputc(':', out);
        for (const std::uint32_t file : files_of(page)) {
            std::fputc(' ', out);
            put_path(out, names_[file]);
        }
        std::fputc('\n', out);
        named[files_of(page).front()] = true;
        if (const auto page_as_file = index_.find(path_of(page)); page_as_file != index_.end())
            named[page_as_file->second] = true;
    }
    // One joint rule makes every page depend on every template: pages p and q with templates t and
    // u add "p q: t u".
    if (shared_table && composed.size() > 1) {
        for (const std::size_t page : composed) {
            if (page != composed.front()) std::fputc(' ', out);
            put_path(out, path_of(page));
        }
        std::fputc(':', out);
        for (const std::size_t page : composed) {
            std::fputc(' ', out);
            put_path(out, names_[files_of(page).front()]);
        }
        std::fputc('\n', out);
    }
    // An empty rule for every included file, so that make does not stop at
    // a part that has been deleted since.
    for (std::size_t name = 0; name < names_.size(); ++name) {
        if (named[name]) continue;
        put_path(out, names_[name]);
        std::fputs(":\n", out);
    }
}

bool kel_dependency_record::write(const std::string& path, bool shared_table) const {
    const std::string directory = directory_of(path);
    if (mkdir_p(directory.c_str()) != 0) return false;
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the old file in one step.
    std::string temporary = path + ".XXXXXX";
    unique_fd fd(::mkstemp(temporary.data()));
    if (!fd) return false;
    const bool written = write_file(std::move(fd), *this, shared_table);
    const int error = errno;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The cause is saved before unlink can change errno, which the caller reads for its
        // report.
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
