// Included templates' bytes, kept from one page to the next so that a site
// whose every page includes the same header reads the header once. Each use
// is checked by one stat() of the name against the status the bytes were
// read with.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "file_system.h"
#include "same_file.h"

// The kept bytes of the file at name, when the name still leads to that
// regular file, unchanged, and no output stream is writing it; else null,
// and whatever was kept for the name is forgotten. The status just taken of
// the file is put in status, when given.
kel_template_bytes kel_template_cache_find(const std::string& name, struct stat* status = nullptr);

// Reads the whole file just opened at name, whose status is given, and keeps
// its bytes when they can be trusted. Null when they are not kept: the file
// must then be read as any other, from its start.
kel_template_bytes kel_template_cache_take(const std::string& name, std::FILE* file, const struct stat& status);

// True when now is the status of a regular file that is still the file of
// status then, of the same size and timestamps.
bool kel_template_unchanged(const struct stat& now, const struct stat& then);

// True when bytes read at read_at from a file of that status may be kept: a
// file changed since the run started, perhaps by this process, or so shortly
// before the read that a later change could leave its timestamps as they
// were, is read afresh each time.
bool kel_template_trusted(const struct stat& status, const timespec& read_at, const timespec& run_start);

// Forgets the bytes of the file, which has just been opened for writing.
void kel_template_cache_forget(kel_file_identity file);

// Forgets the bytes of every file.
void kel_template_cache_forget_all();

// The time that the cache compares file timestamps with.
using kel_template_clock = timespec (*)();

// Forgets everything and starts a new run at the clock's present, which the
// cache then reads; the first run starts with the process. A file changed
// since its run started, or within a short margin before, is never kept. A
// test can move the clock on to have the files it has just written kept.
void kel_template_cache_restart(kel_template_clock clock);

// The system's real-time clock.
timespec kel_template_real_clock();
