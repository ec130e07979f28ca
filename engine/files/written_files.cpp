/*
 * Keeps the list of writers with waiting flushes and asks them, before a file is read, to write or
 * to say whether they may. It holds plain pointers, so a writer must be forgotten before it is
 * destroyed.
 */
#include "written_files.h"

#include <algorithm>
#include <sys/stat.h>

#include "file_system.h"

void kel_written_files::record_waiting_writer(kel_waiting_writer& writer) { writers_.push_back(&writer); }

void kel_written_files::forget_waiting_writer(kel_waiting_writer& writer) { std::erase(writers_, &writer); }

bool kel_written_files::write_flushed_files(kel_file_identity file, std::uint64_t open_since) {
    bool wrote = false;
    // No early exit: several writers may have the same file, and each must hand over its bytes.
    for (kel_waiting_writer* writer : writers_)
        if (writer->write_flushed_into(file, open_since)) wrote = true;
    return wrote;
}

bool kel_written_files::defers_into(kel_file_identity file, std::uint64_t open_since) const {
    return std::ranges::any_of(writers_,
                               [&](kel_waiting_writer* writer) { return writer->may_write_into(file, open_since); });
}

bool kel_written_files::may_be_writing(kel_file_identity file, std::uint64_t open_since) const {
    // With no known identity for standard error the answer is true for any file, as it might be
    // that one.
    return !standard_error_ || *standard_error_ == file || defers_into(file, open_since);
}

void kel_written_files::record_opened_for_writing(const std::optional<kel_file_identity>& file) {
    if (listener_ != nullptr) listener_->opened_for_writing(file);
}

kel_fixed_standard_error::kel_fixed_standard_error(kel_written_files& record, kel_file_system& system)
    : record_(record), previous_(record.standard_error_) {
    // A closed descriptor 2 could be taken by the next file opened, so it is never fixed.
    struct stat err {};
    // On failure the identity is cleared rather than left, so an outer holder's value is not taken
    // for the current one.
    if (system.status_of(2, err))
        record.standard_error_ = kel_identity_of(err);
    else
        record.standard_error_.reset();
}

// Putting back the earlier value lets holders nest, provided the inner one goes first.
kel_fixed_standard_error::~kel_fixed_standard_error() { record_.standard_error_ = previous_; }
