// The file a dependency record goes to: standard output for "-", one of the
// process's own descriptors (/dev/stdout, /dev/fd/N) or a pipe or device
// written as it is, or a regular file replaced whole, never left half
// written, whatever its name's length. Nothing is left beside it but, after
// a kill, the one temporary name of its own, which the next run removes;
// nothing outlives the process to change it later.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "file_system.h"
#include "same_file.h"

class kel_dependency_file {
public:
    // Looks at path once, before a run: what is there, through any links.
    // Files are reached through files.
    kel_dependency_file(kel_file_system& files, std::string path);

    const std::string& path() const { return path_; }
    // The regular file that writing would replace, as it was looked at.
    const std::optional<kel_file_identity>& replaced() const { return replaced_; }
    // The regular file there now, looked at afresh.
    std::optional<kel_file_identity> replaced_now() const;

    // Writes text as the file's whole content; false, with errno telling why,
    // when it cannot. A regular file gets the mode a file created with
    // fopen gets, as it did before it was replaced. A named pipe that no
    // process has open for reading fails at once, with ENXIO.
    bool write(std::string_view text) const;
    // Whether the path leads to a named pipe now.
    bool is_named_pipe() const;

private:
    kel_file_system& files_;
    std::string path_;
    std::optional<kel_file_identity> replaced_;
};

// Replaces the regular file at path, or creates it with the directories
// above it, with text as its content; false with errno set. The new file is
// made without a name (the file system's open_unnamed) and linked in, under
// the file's name when nothing is there, else under its temporary name and
// renamed over it at once. Where the file system cannot make a file without
// a name, it is written under the temporary name. A kill leaves at most that
// name, which the next replacement removes first.
bool kel_replace_file(kel_file_system& files, const std::string& path, std::string_view text);

// The temporary name of the file called name, in the same directory: hidden,
// one name per file, and within NAME_MAX whatever name's length (a long
// name's start and a hash of the whole).
std::string kel_temporary_name_of(std::string_view name);
