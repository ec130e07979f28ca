// Included templates' bytes, kept from one page to the next so that a site
// whose every page includes the same header reads the header once. A kept
// template is checked once in each run, by one stat() of the name against the
// status its bytes were read with, at its first use in that run; the rest of
// the run uses it as it was then, unless this process opens it for writing.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "disk.h"
#include "file_system.h"
#include "same_file.h"

// The time that the cache compares file timestamps with.
using kel_template_clock = timespec (*)();

// The system's real-time clock.
timespec kel_template_real_clock();

// True when now is the status of a regular file that is still the file of
// status then, of the same size and timestamps.
bool kel_template_unchanged(const struct stat& now, const struct stat& then);

// True when bytes read at read_at from a file of that status may be kept: a
// file changed since the run started, perhaps by this process, or so shortly
// before the read that a later change could leave its timestamps as they
// were, is read afresh each time.
bool kel_template_trusted(const struct stat& status, const timespec& read_at, const timespec& run_start);

// The kept bytes of a run, which starts when the cache is made. It listens
// to the disk's record of written files while it keeps anything.
class kel_template_cache final : private kel_written_file_listener {
public:
    explicit kel_template_cache(kel_disk& disk);
    ~kel_template_cache();
    kel_template_cache(const kel_template_cache&) = delete;
    kel_template_cache& operator=(const kel_template_cache&) = delete;

    // The kept bytes of the file at name, when no output stream is writing
    // it and, at its first use in this run, the name still leads to that
    // regular file, unchanged; else null, and whatever was kept for the name
    // is forgotten. The file's status is put in status, when given.
    kel_template_bytes find(const std::string& name, struct stat* status = nullptr);

    // Reads the whole file just opened at name, whose status is given, and
    // keeps its bytes when they can be trusted. Null when they are not kept:
    // the file must then be read as any other, from its start.
    kel_template_bytes take(const std::string& name, std::FILE* file, const struct stat& status);

    // Whether no file was at name when it was last opened in this run, and
    // no file has been created by the run since: the search for an include
    // then need not try it again for every page.
    bool known_missing(const std::string& name);
    // No file is at name.
    void note_missing(const std::string& name);

    // Forgets the bytes of the file, which has just been opened for writing.
    void forget(kel_file_identity file);
    // Forgets the bytes of every file.
    void forget_all();

    // Starts a new run at the clock's present, which the cache then reads:
    // every kept template is checked again at its first use, and every name
    // found missing is tried again. A file changed since its run started, or
    // within a short margin before, is never kept. A test can move the clock
    // on to have the files it has just written kept.
    void restart(kel_template_clock clock);

private:
    struct kept_template {
        kel_template_bytes bytes;
        struct stat status;
        std::size_t cost;
        std::uint64_t open_since;  // the record's created() when it was read
        std::uint64_t checked_in;  // the run that last found its file unchanged
    };
    using kept_map = std::unordered_map<std::string, kept_template>;

    void opened_for_writing(const std::optional<kel_file_identity>& file) override;
    void forget(kept_map::iterator found);
    void keep(const std::string& name, const kel_template_bytes& bytes, const struct stat& status);
    kel_template_bytes read_whole(std::FILE* file, std::size_t size) const;
    bool still_unchanged(const std::string& name, kept_template& kept);

    // Forgets the missing names once the run has created a file.
    void check_missing();

    kel_disk& disk_;
    kept_map kept_;
    std::unordered_set<std::string> missing_;
    std::uint64_t missing_as_of_ = 0;  // the record's created() when missing_ was last true
    std::size_t cost_ = 0;
    std::uint64_t run_ = 0;  // counts the restarts
    kel_template_clock clock_ = kel_template_real_clock;
    timespec run_start_;
};
