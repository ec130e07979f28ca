// What the runs of the case files share: the inputs a case makes, and the
// outputs held to what it expects, for the black-box driver and for the
// tests that run its cases another way.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "case_file.h"
#include "scratch_dir.h"

// Bytes as a quoted C-like string: printable ASCII as it is, the rest escaped.
std::string escaped_bytes(std::string_view bytes);

// Bytes shown one quoted line per line of text, so that outputs line up for a diff.
std::string shown(std::string_view bytes);

// What is wrong with an output, or nothing when it is right. $PROGRAM in the
// expected text stands for program.
std::optional<std::string> mismatch(const expected_text& expected, const std::string& actual, std::string_view program);

// A path without "." steps and without a final '/'.
std::string normal(const std::string& path);

// The bytes of a regular file, or why there are none.
std::optional<std::string> file_bytes(const std::filesystem::path& path, std::string& why);

// Every path under the directory with what it is: a file's bytes, a link's
// target, or a directory. Links are not followed.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);

// Each path that differs between two snapshots, with what it was and is.
std::string tree_changes(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after);

// Makes the case's input directories, files and links in dir.
void make_case_inputs(const scratch_dir& dir, const page_case& c);

// The name of a case's test: "compose-page.cases" and "same_file" give
// "compose_page__same_file".
std::string case_test_name(const std::filesystem::path& file, const std::string& case_name);
