// The record of the files this process writes, which readers and the
// template cache consult so that what they read is what has been written:
//   - the files that output streams have created, counted, so that a file
//     open before the n-th creation is known to be none of those created later;
//   - the writers whose flushes wait (a page is written in large blocks while
//     its composition runs), which must hand their flushed bytes to the file
//     before anything reads it;
//   - the files opened for writing, which those who keep bytes read from
//     files are told about;
//   - standard error, which receives diagnostics while anything is composed.
// Output streams enter themselves here; nothing here knows a stream.
#pragma once

#include <cstdint>
#include <optional>

#include "same_file.h"

// The bound for a file of which it is not known since when it was open.
inline constexpr std::uint64_t KEL_OPEN_SINCE_UNKNOWN = UINT64_MAX;

// How many files output streams have created in this process so far.
std::uint64_t kel_created_files();
// Counts one more created file and returns its number.
std::uint64_t kel_record_created_file();

// A writer whose flushes wait.
class kel_waiting_writer {
public:
    // True when it may be writing into the file, which was open already when
    // kel_created_files() stood at open_since.
    virtual bool may_write_into(kel_file_identity file, std::uint64_t open_since) = 0;
    // Hands the bytes it has marked as flushed to its file when it may be
    // writing into this one; false when it wrote nothing.
    virtual bool write_flushed_into(kel_file_identity file, std::uint64_t open_since) = 0;

protected:
    ~kel_waiting_writer() = default;
};

// A writer enters the record while its flushes may wait, and leaves it
// before it goes.
void kel_record_waiting_writer(kel_waiting_writer& writer);
void kel_forget_waiting_writer(kel_waiting_writer& writer);

// Before the file is read: every waiting writer into it writes what it has
// flushed. True when any wrote.
bool kel_write_flushed_files(kel_file_identity file, std::uint64_t open_since = KEL_OPEN_SINCE_UNKNOWN);

// True when a waiting writer may be writing into the file.
bool kel_defers_into(kel_file_identity file, std::uint64_t open_since = KEL_OPEN_SINCE_UNKNOWN);

// False only when this process is known to write nothing into the file:
// standard error is fixed and another file, and no waiting writer has it. A
// file that this process may be writing can grow while it is read.
bool kel_may_be_writing(kel_file_identity file, std::uint64_t open_since = KEL_OPEN_SINCE_UNKNOWN);

// A file opened for writing (none: one whose identity could not be taken,
// which may be any file), told to the listener.
using kel_written_file_listener = void (*)(const std::optional<kel_file_identity>& file);
void kel_record_opened_for_writing(const std::optional<kel_file_identity>& file);
// The one listener, or none; the template cache listens while it keeps bytes.
void kel_listen_for_written_files(kel_written_file_listener listener);

// For its lifetime standard error is taken to stay the file it is now, so
// that output streams learn its identity once instead of once each. Only a
// program that leaves its descriptor 2 alone meanwhile may hold one: a test
// that captures standard error must not.
class kel_fixed_standard_error {
public:
    kel_fixed_standard_error();
    ~kel_fixed_standard_error();
    kel_fixed_standard_error(const kel_fixed_standard_error&) = delete;
    kel_fixed_standard_error& operator=(const kel_fixed_standard_error&) = delete;

    // Standard error's identity while one is held and its status could be taken.
    static const std::optional<kel_file_identity>& identity();

private:
    std::optional<kel_file_identity> previous_;
};
