// The JavaScript minifier: comments and needless white space out, in one
// pass over the bytes, with two characters of window.
#pragma once

#include <cstdio>

// Minifies everything readable from source into destination. Returns null
// when the whole source was minified, or the message of the failure that
// stopped it ("Unterminated comment." and so on); what was written before a
// failure stays in destination. Read and write errors are left in the
// streams' error indicators for the caller to check.
const char* jsmin_stream(std::FILE* source, std::FILE* destination);

// Minifies the file at source_path into the file at destination_path,
// creating the destination's missing directories. Reports every failure on
// standard error and returns 1 then; returns 0 after a complete minification.
int minify_js(const char* source_path, const char* destination_path);
