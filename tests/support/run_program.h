// Running a built program the way a user or a build script would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct program_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal number when killed
};

// Runs program with args in directory cwd, with standard input from stdin_text.
program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::string& stdin_text = {});
