// The files of a run as the engine reaches them: through one file system,
// the operating system's unless a test or a fuzz target puts its own in its
// place, and with the record of what the run writes, which every stream
// over a file consults.
#pragma once

#include "file_system.h"
#include "written_files.h"

class kel_disk {
public:
    kel_disk() = default;
    explicit kel_disk(kel_file_system& system) : system_(&system) {}
    kel_disk(const kel_disk&) = delete;
    kel_disk& operator=(const kel_disk&) = delete;

    kel_file_system& system() const { return *system_; }
    // Reaches files through system from now on.
    void use(kel_file_system& system) { system_ = &system; }

    // Whether templates must be regular files: a FIFO or a device opened by
    // a watch would make it wait for a writer, or read on without end.
    bool regular_files_only = false;

    kel_written_files& written() { return written_; }
    const kel_written_files& written() const { return written_; }

private:
    kel_file_system* system_ = &kel_operating_system_files();
    kel_written_files written_;
};
