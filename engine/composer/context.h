// What one run of the engine shares: its files, its template cache, its
// variable table, its reporter, its levels of nesting and the hook of the
// layer above. Everything that composes takes the context it composes in,
// as a Lua function takes its state: two contexts compose independently, in
// one thread or in two.
#pragma once

#include <string_view>
#include <sys/stat.h>

#include "diagnostics.h"
#include "disk.h"
#include "kelvar.h"
#include "out_stream.h"
#include "randstring.h"
#include "template_cache.h"

// Told of each file opened to compose a page, and of each page: the page
// layer's record of dependencies listens here, so that the commands that
// open files need not know it.
class kel_composed_files {
public:
    // A page is being composed into page; the files opened from now on are its own.
    virtual void begin_page(std::string_view page) = 0;
    // The page's file is open, with this status.
    virtual void page_opened(const struct stat& status) = 0;
    // A file was opened to be composed, with its status when the opener took it.
    virtual void opened(std::string_view file, const struct stat* status) = 0;
    // A name was looked at for a file to compose, and none was opened there.
    virtual void looked_for(std::string_view /*name*/) {}

protected:
    ~kel_composed_files() = default;
};

struct kel_context {
    kel_context() = default;
    kel_context(const kel_context&) = delete;
    kel_context& operator=(const kel_context&) = delete;

    // The files composed, through the operating system's file system unless
    // another is put in its place, and the included templates kept.
    kel_disk disk;
    kel_template_cache cache{disk};
    kel_reporter reporter;
    // With the bound on work of the context's compositions.
    kel_var_table variables{reporter};

    // Levels of nesting open right now: handlers one inside the other,
    // includes, and includes of a file that is being composed around them.
    int command_depth = 0;
    int include_depth = 0;
    int cycle_depth = 0;

    // Where the notices of a block's comment go: nowhere.
    kel_out_stream null_sink{kel_sink::null};
    // The names of string temporaries are drawn from here.
    kel_random random = kel_random_seeded();
    // The shortcuts that take what lies whole in the input's buffer at once:
    // runs of text, blocks of one get or set, words read as views. Each does
    // what reading a byte at a time would do, only faster; the tests turn
    // them off to hold the two ways to the same pages and reports.
    bool buffered_forms = true;
    // Told of every file composed, when dependencies are recorded; else null.
    kel_composed_files* composed_files = nullptr;
};
