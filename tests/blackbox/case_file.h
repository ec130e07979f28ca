// Case files: runs of the built programs described as data (format in tests/cases/README.md).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// How an expected text is held against what a run produced.
enum class match_mode {
    exact,            // byte for byte
    unordered_lines,  // the same lines, in any order
    regex,            // the whole output matches an ECMAScript pattern
};

// The expected bytes of one output: standard output, standard error or a file.
struct expected_text {
    std::string text;  // the bytes, or the pattern for match_mode::regex
    match_mode mode = match_mode::exact;
};

// A file written into the scratch directory before the run.
struct input_file {
    std::string path;
    std::string bytes;
};

// A symbolic link made in the scratch directory before the run.
struct input_symlink {
    std::string path;
    std::string target;
};

// A hard link made in the scratch directory before the run, to an input file.
struct input_hardlink {
    std::string path;
    std::string target;  // an input file of the case, relative to the scratch directory
};

// A file that the run must leave behind with the given content.
struct expected_file {
    std::string path;
    expected_text content;
    bool any_order = false;  // matched, as a group, against any file of the group
};

// One case: what to set up, what to run, and what must come out of it.
struct page_case {
    std::string file;   // name of the case file, such as "tape.cases"
    int line = 0;       // line of the case header in that file
    std::string name;   // letters, digits and underscores, unique in its file
    std::string title;  // what the case guards against
    std::string program;
    std::vector<std::string> args;
    std::string cwd = ".";  // where the program runs, relative to the scratch directory
    std::string stdin_text;
    std::vector<input_file> files;
    std::vector<std::string> dirs;
    std::vector<input_symlink> symlinks;
    std::vector<input_hardlink> hardlinks;
    expected_text out;  // empty unless the case says otherwise
    expected_text err;  // empty unless the case says otherwise
    int status = 0;
    std::vector<expected_file> expect_files;
    std::vector<std::string> absent;     // paths where nothing may exist after the run
    std::vector<std::string> unchanged;  // input files that must keep their bytes
    bool no_other_files = false;         // nothing but the named paths may exist after the run
    bool tree_unchanged = false;         // the run must leave the scratch directory as it found it
};

// A case file that breaks the format; the message starts with "file:line: ".
class case_file_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cases of one case file, in file order. Throws case_file_error.
std::vector<page_case> parse_case_file(std::string_view text, std::string_view file_name);

// Decodes \n \t \r \0 \s \\ \xHH and \{N:TEXT} (TEXT repeated N times).
// Throws std::invalid_argument for any other backslash sequence.
std::string decode_escapes(std::string_view text);
