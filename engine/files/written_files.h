// The record of the files a run writes, which readers and the
// template cache consult so that what they read is what has been written:
//   - the files that output streams have created, counted, so that a file
//     open before the n-th creation is known to be none of those created later;
//   - the writers whose flushes wait (a page is written in large blocks while
//     its composition runs), which must hand their flushed bytes to the file
//     before anything reads it;
//   - the files opened for writing, which those who keep bytes read from
//     files are told about;
//   - the files that compositions open for reading, which the writers are
//     asked about and the run's reads note, so that no page is written over
//     a file that the run reads;
//   - standard error, which receives diagnostics while anything is composed.
// Output streams enter themselves here; nothing here knows a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "files_read.h"
#include "same_file.h"

// The bound for a file of which it is not known since when it was open.
inline constexpr std::uint64_t KEL_OPEN_SINCE_UNKNOWN = UINT64_MAX;

class kel_file_system;

// A writer whose flushes wait.
class kel_waiting_writer {
public:
    // True when it may be writing into the file, which was open already when
    // the record's created() stood at open_since.
    virtual bool may_write_into(kel_file_identity file, std::uint64_t open_since) = 0;
    // Hands the bytes it has marked as flushed to its file when it may be
    // writing into this one; false when it wrote nothing.
    virtual bool write_flushed_into(kel_file_identity file, std::uint64_t open_since) = 0;
    // A composition opens the file, of size bytes, for reading (open_since
    // as above): false when this writer has begun to write a new version
    // into it, which must not be read then. A writer that holds its page
    // back until its composition ends and has written nothing yet lets the
    // file be read as it is, and takes note that its page reads its own file.
    virtual bool lets_read(kel_file_identity file, std::uint64_t size, std::uint64_t open_since) = 0;

protected:
    ~kel_waiting_writer() = default;
};

// Told of each file opened for writing (none: one whose identity could not
// be taken, which may be any file); the template cache listens while it
// keeps bytes.
class kel_written_file_listener {
public:
    virtual void opened_for_writing(const std::optional<kel_file_identity>& file) = 0;

protected:
    ~kel_written_file_listener() = default;
};

class kel_written_files {
public:
    kel_written_files() = default;
    kel_written_files(const kel_written_files&) = delete;
    kel_written_files& operator=(const kel_written_files&) = delete;

    // How many files output streams have created so far.
    std::uint64_t created() const { return created_; }
    // Counts one more created file and returns its number.
    std::uint64_t record_created() { return ++created_; }

    // A writer enters the record while its flushes may wait, and leaves it
    // before it goes.
    void record_waiting_writer(kel_waiting_writer& writer);
    void forget_waiting_writer(kel_waiting_writer& writer);

    // Before the file is read: every waiting writer into it writes what it
    // has flushed. True when any wrote.
    bool write_flushed_files(kel_file_identity file, std::uint64_t open_since = KEL_OPEN_SINCE_UNKNOWN);

    // True when a waiting writer may be writing into the file.
    bool defers_into(kel_file_identity file, std::uint64_t open_since = KEL_OPEN_SINCE_UNKNOWN) const;

    // False only when nothing is known to write into the file: standard
    // error is fixed and another file, and no waiting writer has it. A file
    // that is being written can grow while it is read.
    bool may_be_writing(kel_file_identity file, std::uint64_t open_since = KEL_OPEN_SINCE_UNKNOWN) const;

    // Before a composition reads the file with this status (an include):
    // false when a waiting writer refuses it (kel_waiting_writer::lets_read);
    // else the run's reads note a regular file.
    bool opening_for_reading(const struct stat& file);
    // True when the run's reads hold the file.
    bool read_by_run(kel_file_identity file) const;

    // A file opened for writing, told to the listener.
    void record_opened_for_writing(const std::optional<kel_file_identity>& file);
    // The one listener, or none.
    void listen(kel_written_file_listener* listener) { listener_ = listener; }

    // Standard error's identity while it is fixed (kel_fixed_standard_error)
    // and its status could be taken.
    const std::optional<kel_file_identity>& standard_error() const { return standard_error_; }

private:
    friend class kel_fixed_standard_error;
    friend class kel_run_reads_noted;
    std::uint64_t created_ = 0;
    std::vector<kel_waiting_writer*> writers_;
    kel_written_file_listener* listener_ = nullptr;
    std::optional<kel_file_identity> standard_error_;
    kel_files_read* reads_ = nullptr;
};

// For its lifetime the record notes what compositions read in the reads of
// one run of pages (kel_page_run's), for the page of that run being composed.
class kel_run_reads_noted {
public:
    kel_run_reads_noted(kel_written_files& record, kel_files_read& reads);
    ~kel_run_reads_noted();
    kel_run_reads_noted(const kel_run_reads_noted&) = delete;
    kel_run_reads_noted& operator=(const kel_run_reads_noted&) = delete;

private:
    kel_written_files& record_;
    kel_files_read* previous_;
};

// For its lifetime standard error is taken to stay the file it is now, so
// that output streams learn its identity once instead of once each. Only a
// program that leaves its descriptor 2 alone meanwhile may hold one: a test
// that captures standard error must not.
class kel_fixed_standard_error {
public:
    // Takes standard error's status through system.
    kel_fixed_standard_error(kel_written_files& record, kel_file_system& system);
    ~kel_fixed_standard_error();
    kel_fixed_standard_error(const kel_fixed_standard_error&) = delete;
    kel_fixed_standard_error& operator=(const kel_fixed_standard_error&) = delete;

private:
    kel_written_files& record_;
    std::optional<kel_file_identity> previous_;
};
