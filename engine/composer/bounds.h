// The engine's bounds, in one place: how deep compositions nest, how long
// the names it builds may be, and when a loop is taken to be endless. Each
// is a diagnostic's number too, so the manual pages give the same values.
#pragma once

#include <cstddef>
#include <cstdint>

// Every way the engine recurses (a command in an argument, an if body, a
// loop pass, an include) comes back through the dispatcher, so one count
// there bounds the stack. No real template nests this deep, and a level
// costs under a kilobyte of stack (about two under AddressSanitizer), so 256
// levels stay far inside the default 8 MiB.
inline constexpr int KEL_COMMAND_NESTING_LIMIT = 256;

// No real site nests includes this deep; a template that includes itself,
// directly or through others, stops here instead of exhausting the file
// descriptors. Each level holds little more than its stream.
inline constexpr int KEL_INCLUDE_NESTING_LIMIT = 64;

// Every name an include builds from its path argument, a search-path entry
// and the extension must fit this many bytes, NUL included: opening a name
// cut to the buffer would include some other file.
inline constexpr std::size_t KEL_INCLUDE_NAME_BUFFER = 4096;

// A page path of the directory composer must fit a 255-byte buffer, NUL
// included.
inline constexpr std::size_t KEL_PAGE_PATH_LIMIT = 254;

// Passes after which a loop is told to be likely endless; it goes on, but
// where compositions must end it is stopped there.
inline constexpr std::uint64_t KEL_LOOP_PASSES_BEFORE_WARNING = 1'000'000;
