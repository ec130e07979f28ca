/*
 * Hands each call to files_ and returns its result unchanged, but remembers in met_ when a failure
 * came from a lack of descriptors or memory. Templates and writes bring their error in the result,
 * which goes to note directly; the other calls report through errno, which note_unless reads only
 * after a failure. That reading has to come right after the call, before anything else can change
 * errno.
 */
#include "shortage_noting_files.h"

#include <cerrno>

// EMFILE is the process's limit on descriptors, ENFILE the whole system's. Other errors, such as
// ENOENT, leave met_ as it was, and nothing here sets it back to false. Relaxed order is enough
// for the flag itself, but it makes no other data visible to the thread that reads it.
void kel_shortage_noting_files::note(int error) {
    if (error == EMFILE || error == ENFILE || error == ENOMEM) met_.store(true, std::memory_order_relaxed);
}

// A call that succeeds may leave an old errno behind, so reading it without this test could note a
// shortage that did not happen.
void kel_shortage_noting_files::note_unless(bool succeeded) {
    if (!succeeded) note(errno);
}

kel_opened_template kel_shortage_noting_files::open_template(const char* path) {
    kel_opened_template opened = files_.open_template(path);
    if (!opened) note(opened.error);
    return opened;
}

kel_opened_template kel_shortage_noting_files::open_template_as(const char* path, const struct stat& known) {
    kel_opened_template opened = files_.open_template_as(path, known);
    if (!opened) note(opened.error);
    return opened;
}

kel_opened_template kel_shortage_noting_files::open_regular_template(const char* path) {
    kel_opened_template opened = files_.open_regular_template(path);
    // A file refused as not regular comes with EINVAL, which does not count as a shortage.
    if (!opened) note(opened.error);
    return opened;
}

bool kel_shortage_noting_files::take_status(const char* path, struct stat& status) {
    const bool taken = files_.take_status(path, status);
    note_unless(taken);
    return taken;
}

kel_opened_page kel_shortage_noting_files::open_page(const char* path, kel_page_opening how) {
    kel_opened_page page = files_.open_page(path, how);
    // The page is still held here, so no close comes between the failed open and the reading of
    // errno.
    note_unless(static_cast<bool>(page));
    return page;
}

unique_fd kel_shortage_noting_files::open_unnamed(int directory) {
    unique_fd fd = files_.open_unnamed(directory);
    // EOPNOTSUPP, from a file system without unnamed files, passes by unnoted.
    note_unless(static_cast<bool>(fd));
    return fd;
}

bool kel_shortage_noting_files::list_names(const char* path, std::vector<std::string>& names) {
    const bool listed = files_.list_names(path, names);
    note_unless(listed);
    return listed;
}

bool kel_shortage_noting_files::take_link_status(const char* path, struct stat& status) {
    const bool taken = files_.take_link_status(path, status);
    note_unless(taken);
    return taken;
}

bool kel_shortage_noting_files::read_link(const char* path, std::string& target) {
    const bool read = files_.read_link(path, target);
    note_unless(read);
    return read;
}

bool kel_shortage_noting_files::make_directories(const char* path) {
    const bool made = files_.make_directories(path);
    note_unless(made);
    return made;
}

unique_fd kel_shortage_noting_files::open_directory(const char* path) {
    unique_fd fd = files_.open_directory(path);
    note_unless(static_cast<bool>(fd));
    return fd;
}

unique_fd kel_shortage_noting_files::open_in_place(const char* path) {
    unique_fd fd = files_.open_in_place(path);
    note_unless(static_cast<bool>(fd));
    return fd;
}

unique_fd kel_shortage_noting_files::create_at(int directory, const char* name) {
    unique_fd fd = files_.create_at(directory, name);
    note_unless(static_cast<bool>(fd));
    return fd;
}

bool kel_shortage_noting_files::link_unnamed(int fd, int directory, const char* name) {
    const bool linked = files_.link_unnamed(fd, directory, name);
    // A taken name fails with EEXIST, an ordinary answer that leaves met_ alone.
    note_unless(linked);
    return linked;
}

bool kel_shortage_noting_files::rename_at(int directory, const char* from, const char* to) {
    const bool renamed = files_.rename_at(directory, from, to);
    note_unless(renamed);
    return renamed;
}

bool kel_shortage_noting_files::remove_at(int directory, const char* name) {
    const bool removed = files_.remove_at(directory, name);
    note_unless(removed);
    return removed;
}

bool kel_shortage_noting_files::status_of(int fd, struct stat& status) {
    const bool taken = files_.status_of(fd, status);
    note_unless(taken);
    return taken;
}

bool kel_shortage_noting_files::cut(int fd, off_t length) {
    const bool done = files_.cut(fd, length);
    note_unless(done);
    return done;
}

ssize_t kel_shortage_noting_files::read_at(int fd, void* buffer, std::size_t size, off_t offset) {
    const ssize_t got = files_.read_at(fd, buffer, size, offset);
    // A result of 0 is the end of the file and counts as success; only a negative one has set
    // errno.
    note_unless(got >= 0);
    return got;
}

ssize_t kel_shortage_noting_files::read_on(int fd, void* buffer, std::size_t size) {
    const ssize_t got = files_.read_on(fd, buffer, size);
    note_unless(got >= 0);
    return got;
}

write_outcome kel_shortage_noting_files::write_all(int fd, const void* data, std::size_t size) {
    const write_outcome outcome = files_.write_all(fd, data, size);
    // Needs no test for success, as an error of 0 matches none of the three that note looks for.
    note(outcome.error);
    return outcome;
}

write_outcome kel_shortage_noting_files::write_both(int fd, std::string_view first, std::string_view second) {
    const write_outcome outcome = files_.write_both(fd, first, second);
    note(outcome.error);
    return outcome;
}
