/*
 * Answers questions about a file by asking the entered writers in turn, and keeps what the answers
 * depend on in one record. The writers are borrowed pointers, so one destroyed while still entered
 * would be called through a dangling pointer. The two guards at the end each replace a field of
 * the record and put the former value back, so nested guards must end in reverse order.
 */
#include "written_files.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

#include "file_system.h"

void kel_written_files::record_waiting_writer(kel_waiting_writer& writer) { writers_.push_back(&writer); }

void kel_written_files::forget_waiting_writer(kel_waiting_writer& writer) { std::erase(writers_, &writer); }

bool kel_written_files::write_flushed_files(kel_file_identity file, std::uint64_t open_since) {
    bool wrote = false;
    // No early exit: several writers may hold flushed bytes for the same file.
    for (kel_waiting_writer* writer : writers_)
        if (writer->write_flushed_into(file, open_since)) wrote = true;
    return wrote;
}

bool kel_written_files::defers_into(kel_file_identity file, std::uint64_t open_since) const {
    return std::ranges::any_of(writers_,
                               [&](kel_waiting_writer* writer) { return writer->may_write_into(file, open_since); });
}

bool kel_written_files::may_be_writing(kel_file_identity file, std::uint64_t open_since) const {
    // While standard error is not fixed it might be any file, so the answer is true without asking
    // the writers.
    return !standard_error_ || *standard_error_ == file || defers_into(file, open_since);
}

bool kel_written_files::opening_for_reading(const struct stat& file) {
    // Only a regular file is held back by a writer, or can be destroyed by a page written over it.
    if (!S_ISREG(file.st_mode)) return true;
    const kel_file_identity identity = kel_identity_of(file);
    const auto size = static_cast<std::uint64_t>(file.st_size);
    // The first refusal ends the loop, so the read is not noted, though writers asked earlier may
    // already have taken note of it.
    for (kel_waiting_writer* writer : writers_)
        if (!writer->lets_read(identity, size, created_)) return false;
    if (reads_ != nullptr) reads_->note(identity);
    return true;
}

bool kel_written_files::read_by_run(kel_file_identity file) const { return reads_ != nullptr && reads_->holds(file); }

void kel_written_files::record_opened_for_writing(const std::optional<kel_file_identity>& file) {
    if (listener_ != nullptr) listener_->opened_for_writing(file);
}

kel_fixed_standard_error::kel_fixed_standard_error(kel_written_files& record, kel_file_system& system)
    : record_(record), previous_(record.standard_error_) {
    // A closed descriptor 2 could be taken by the next file opened, so it is never fixed.
    struct stat err {};
    // On failure an outer guard's identity is dropped too, and may_be_writing then answers true
    // for every file.
    if (system.status_of(2, err))
        record.standard_error_ = kel_identity_of(err);
    else
        record.standard_error_.reset();
}

kel_fixed_standard_error::~kel_fixed_standard_error() { record_.standard_error_ = previous_; }

kel_run_reads_noted::kel_run_reads_noted(kel_written_files& record, kel_files_read& reads)
    : record_(record), previous_(std::exchange(record.reads_, &reads)) {}

kel_run_reads_noted::~kel_run_reads_noted() { record_.reads_ = previous_; }
