// Descriptors 0, 1 and 2 held open for the whole run.
#pragma once

// Opens every one of descriptors 0, 1 and 2 that is closed, 0 for reading
// and 1 and 2 for writing, on /dev/null. A program started with one of them
// closed would otherwise hand that number to the first file it opens, and
// its diagnostics, written to standard error, would land in that file.
// Returns false when a closed descriptor could not be filled; the program
// must then open no file at all. Call it before anything else is opened.
bool open_standard_descriptors();
