/*
 * Keeps process-wide state: a count of created files, a list of waiting writers, one listener and
 * the fixed identity of standard error. Questions about a file go to the writers in the list, each
 * given the file and the creation count at which it was open. Writers are held by bare pointer, so
 * each must be forgotten before it is destroyed.
 */
#include "written_files.h"

#include <algorithm>
#include <sys/stat.h>
#include <vector>

#include "file_system.h"

namespace {

std::uint64_t created_files = 0;

// Built on first use, so that a writer entered while other globals are still being initialized
// finds a list.
std::vector<kel_waiting_writer*>& waiting_writers() {
    static std::vector<kel_waiting_writer*> writers;
    return writers;
}

kel_written_file_listener listener = nullptr;

std::optional<kel_file_identity>& fixed_standard_error() {
    static std::optional<kel_file_identity> identity;
    return identity;
}

}  // namespace

std::uint64_t kel_created_files() { return created_files; }

std::uint64_t kel_record_created_file() { return ++created_files; }

void kel_record_waiting_writer(kel_waiting_writer& writer) { waiting_writers().push_back(&writer); }

void kel_forget_waiting_writer(kel_waiting_writer& writer) { std::erase(waiting_writers(), &writer); }

bool kel_write_flushed_files(kel_file_identity file, std::uint64_t open_since) {
    bool wrote = false;
    // Goes on after a writer has written, since several may hold bytes for the file. A writer must
    // not enter or leave the list from within this call, which would upset the loop.
    for (kel_waiting_writer* writer : waiting_writers())
        if (writer->write_flushed_into(file, open_since)) wrote = true;
    return wrote;
}

bool kel_defers_into(kel_file_identity file, std::uint64_t open_since) {
    return std::ranges::any_of(waiting_writers(),
                               [&](kel_waiting_writer* writer) { return writer->may_write_into(file, open_since); });
}

bool kel_may_be_writing(kel_file_identity file, std::uint64_t open_since) {
    const std::optional<kel_file_identity>& err = kel_fixed_standard_error::identity();
    return !err || *err == file || kel_defers_into(file, open_since);
}

void kel_record_opened_for_writing(const std::optional<kel_file_identity>& file) {
    if (listener != nullptr) listener(file);
}

void kel_listen_for_written_files(kel_written_file_listener new_listener) { listener = new_listener; }

// The identity in force before is kept and put back at the end, so these may nest if they end in
// reverse order.
kel_fixed_standard_error::kel_fixed_standard_error() : previous_(fixed_standard_error()) {
    // A closed descriptor 2 could be taken by the next file opened, so it is never fixed.
    struct stat err {};
    if (kel_files().status_of(2, err))
        fixed_standard_error() = kel_identity_of(err);
    else
        fixed_standard_error().reset();
}

kel_fixed_standard_error::~kel_fixed_standard_error() { fixed_standard_error() = previous_; }

const std::optional<kel_file_identity>& kel_fixed_standard_error::identity() { return fixed_standard_error(); }
