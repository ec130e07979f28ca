// Running a built program the way a user or a build script would.
#pragma once

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct program_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal number when killed
};

// Runs program with args in directory cwd, with standard input from stdin_text.
program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::string& stdin_text = {});

// Runs program as above, with no standard input, but with descriptor
// closed_descriptor (0, 1 or 2) closed when it starts, as a shell's `2>&-`
// leaves it; the result's stream for that descriptor stays empty.
program_result run_program_with_closed(int closed_descriptor, const std::filesystem::path& program,
                                       const std::vector<std::string>& args, const std::filesystem::path& cwd);

// A limit on one of the program's resources, as setrlimit(2) sets it: both
// its soft and its hard limit on resource (RLIMIT_NOFILE, RLIMIT_AS...).
struct resource_limit {
    int resource;
    rlim_t value;
};

// Runs program as run_program does, with no standard input, under limits,
// which the child sets just before it starts the program.
program_result run_program_limited(const std::vector<resource_limit>& limits, const std::filesystem::path& program,
                                   const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Starts program with args in directory cwd, with its diagnostics discarded
// and its output too, or sent to the descriptor output, and returns at once
// with its process id, for the caller to wait for or to kill.
pid_t start_program(const char* program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    int output = -1);

// Starts program as start_program does, at the head of a process group of
// its own, whose id is the pid returned: a signal to the group reaches the
// program and anything it starts.
pid_t start_program_in_own_group(const char* program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd);

// Where the program is found along the PATH, or empty.
std::filesystem::path on_path(const std::string& program);
