// A page composed into its file: the file ends up as the page composed in
// memory, and a template that reads its own page finds the file as it was,
// which is then left so, or, past the megabyte a page holds back, is refused
// the include.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compose_page.h"
#include "compose_text.h"
#include "context.h"
#include "kelcommands/include.h"
#include "kelvar.h"
#include "notices.h"
#include "page_run.h"
#include "scratch_dir.h"
#include "stream.h"
#include "tape.h"

namespace {

TEST(page_file, a_long_page_reaches_its_file_byte_for_byte) {
    // Guards the file output's buffer, its drains and the long runs written past it.
    std::string text;
    for (int i = 0; text.size() < 400000; ++i)
        text += "<p>line " + std::to_string(i) + "</p><@?s n " + std::to_string(i) + "@><@?g n@>\n" +
                std::string(static_cast<std::size_t>(i % 97) * 1000, 'x') + "\n";
    scratch_dir dir;
    dir.write("page.kel", text);
    kel_context ctx;
    ASSERT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), (dir / "page.html").c_str()), 0);
    EXPECT_EQ(read_file(dir / "page.html"), compose_text(text));
}

// What a page that includes its old bytes writes on standard error: the
// old page's one mistake, a "?m" of a name that is not set, read through
// the include, and the refusal of the page.
std::string read_old_and_refused(const std::string& page) {
    return "[kelvar] kel_mv: variable gone not found!\n" + diagnostic::handler_failed('m') +
           diagnostic::processor_error + "[tape] kel_compose_page: " + page +
           " is a file included by this page; not overwriting it\n";
}

TEST(page_file, pages_that_include_themselves_read_their_old_bytes_and_are_left_as_they_were) {
    // Guards the page held back while it is composed, in the two ways a
    // destination is opened (created afresh, or opened as it is), which
    // follow from whether the last destination was there: the include finds
    // the old page whole, and the page, which would destroy what it read,
    // is not cut or written.
    struct step {
        const char* name;
        const char* before;  // null: no file there
    };
    const step steps[] = {
        {"old.html", "<@?m gone x@>an old page, longer than the new one"},
        {"new1.html", nullptr},
        {"new2.html", nullptr},
        {"empty.html", ""},
        {"new3.html", nullptr},
        {"old2.html", "<@?m gone x@>"},
        {"new4.html", nullptr},
    };
    scratch_dir dir;
    kel_context ctx;
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        const std::string page = (dir / s.name).string();
        if (s.before != nullptr) dir.write(s.name, s.before);
        dir.write("page.kel", "<@?s a 1@>AB<@?g a@>CD<@?i " + page + "@>\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), page.c_str()), -1);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        const std::string before = s.before != nullptr ? s.before : "";
        EXPECT_EQ(read_file(page), before);
        EXPECT_EQ(diagnostics, before.empty() ? "[tape] kel_compose_page: " + page +
                                                    " is a file included by this page; not overwriting it\n"
                                              : read_old_and_refused(page));
    }
}

// Lines of text of about size bytes, with no command in them.
std::string plain_lines(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "<p>a line of the page, long enough to fill it</p>\n";
    return text;
}

TEST(page_file, a_page_past_its_held_bytes_that_includes_itself_is_refused_the_include) {
    // Guards the include of a page that has begun to be written: it would
    // read a page cut short, and the page written on would destroy what it
    // read. The include fails as one that cannot open does, and the page is
    // written whole over whatever the file held.
    const std::string front = plain_lines(kel_out_stream::held_bytes + 4096);
    const std::string old_pages[] = {"", "<@?m gone x@>a short old page", plain_lines(3 << 20)};
    for (const std::string& old_page : old_pages) {
        SCOPED_TRACE("over an old page of " + std::to_string(old_page.size()) + " bytes");
        scratch_dir dir;
        const std::string page = (dir / "page.html").string();
        if (!old_page.empty()) dir.write("page.html", old_page);
        dir.write("page.kel", front + "<@?i " + page + "@>end\n");
        testing::internal::CaptureStderr();
        kel_context ctx;
        EXPECT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), page.c_str()), 0);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        const std::string refused = "File \"" + page + "\" not included: " + page + " is the page being written.\n";
        EXPECT_TRUE(read_file(page) == front + "\nKelmora include error. " + refused + notice::handler_failed('i') +
                                           notice::processor_error + "end ");
        EXPECT_EQ(diagnostics, "[kelcommands] kel_handle_include: " + refused + diagnostic::handler_failed('i') +
                                   diagnostic::processor_error);
    }
}

TEST(page_file, a_page_written_over_an_old_one_ends_as_if_the_old_one_was_never_there) {
    // Guards writing over an old page instead of emptying it first: nothing of
    // the old page may be left at the end, however long either is, the page
    // held back whole or written past its held bytes, in one long run or in
    // many short ones.
    const std::string long_text(150000, 't');
    const std::string longer_text(kel_out_stream::held_bytes + 150000, 't');
    const std::string many_lines = plain_lines(kel_out_stream::held_bytes + 150000);
    const std::string templates[] = {
        long_text + "end", longer_text + "end", "<@?s a 1@>" + many_lines + "<@?g a@>", "short", "",
    };
    const std::string old_pages[] = {"",
                                     "x",
                                     "an old page",
                                     std::string(400000, 'Z'),
                                     std::string(150010, 'Z'),
                                     std::string(kel_out_stream::held_bytes + 150010, 'Z')};
    for (const std::string& source : templates) {
        scratch_dir fresh;
        const std::string fresh_page = (fresh / "page.html").string();
        fresh.write("page.kel", source);
        kel_context ctx;
        ASSERT_EQ(kel_compose_page(ctx, (fresh / "page.kel").c_str(), fresh_page.c_str()), 0);
        const std::string expected = read_file(fresh_page);
        for (const std::string& old_page : old_pages) {
            SCOPED_TRACE("template of " + std::to_string(source.size()) + " bytes over an old page of " +
                         std::to_string(old_page.size()));
            scratch_dir dir;
            const std::string page = (dir / "page.html").string();
            dir.write("page.html", old_page);
            dir.write("page.kel", source);
            kel_context over_old;
            ASSERT_EQ(kel_compose_page(over_old, (dir / "page.kel").c_str(), page.c_str()), 0);
            const std::string got = read_file(page);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

// Descriptor 2 sent to a file for the object's lifetime, then put back.
class standard_error_into {
public:
    explicit standard_error_into(const std::filesystem::path& file)
        : saved_(::dup(2)), file_(::open(file.c_str(), O_WRONLY | O_APPEND)) {
        std::fflush(stderr);
        ::dup2(file_, 2);
    }
    ~standard_error_into() {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(file_);
    }
    standard_error_into(const standard_error_into&) = delete;
    standard_error_into& operator=(const standard_error_into&) = delete;

private:
    int saved_;
    int file_;
};

TEST(page_file, a_page_into_standard_errors_file_ends_as_if_that_file_was_empty) {
    // Guards the stream that writes at every flush: it must empty an old page
    // at once, as the diagnostics land at the file's end meanwhile.
    const auto composed_over = [](const std::string& old_page) {
        scratch_dir dir;
        dir.write("page.kel", "A<@?i nofile@>B<@?s v 1@><@?g v@>C");
        dir.write("page.html", old_page);
        kel_context ctx;
        {
            const standard_error_into redirected(dir / "page.html");
            EXPECT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), (dir / "page.html").c_str()), 0);
        }
        return read_file(dir / "page.html");
    };
    const std::string expected = composed_over("");
    EXPECT_NE(expected.find("not found"), std::string::npos) << expected;
    EXPECT_EQ(composed_over("an old page"), expected);
    EXPECT_EQ(composed_over(std::string(100000, 'Z')), expected);
}

TEST(page_file, with_standard_error_fixed_a_file_written_while_read_is_read_to_its_new_end) {
    // Guards the end known from a short read: a file this process writes must have its end taken again.
    const std::string missing_path = "\nKelmora include error. File \"nofile\" not found. Path is undefined.\n";
    const std::string missing_diagnostic =
        "[kelcommands] kel_handle_include: File \"nofile\" not found. Path is undefined.\n";
    {
        SCOPED_TRACE("the page includes its own destination, which it reads as it was and leaves so");
        scratch_dir dir;
        const std::string page = (dir / "page.html").string();
        const std::string old_page = std::string(10000, 'o') + "<@?s seen yes@>\n";
        dir.write("page.html", old_page);
        dir.write("page.kel", "<@?i " + page + "@><@?g seen@>\n");
        kel_context ctx;
        const kel_fixed_standard_error fixed(ctx.disk.written(), ctx.disk.system());
        EXPECT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), page.c_str()), -1);
        EXPECT_EQ(read_file(page), old_page);
        EXPECT_STREQ(kel_var_get(ctx.variables, "seen"), "yes") << "the old page was read to its end";
    }
    {
        SCOPED_TRACE("the source is standard error's file and an include in it fails");
        scratch_dir dir;
        dir.write("page.kel", "A<@?i nofile@>B");
        kel_context ctx;
        {
            const standard_error_into redirected(dir / "page.kel");
            const kel_fixed_standard_error fixed(ctx.disk.written(), ctx.disk.system());
            ASSERT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), (dir / "page.html").c_str()), 0);
        }
        // The diagnostic lands at the end of the source before the source has been read to its end.
        const std::string read_on = "B" + missing_diagnostic + diagnostic::handler_failed('i') +
                                    diagnostic::processor_error;
        EXPECT_EQ(read_file(dir / "page.html"), "A" + missing_path + notice::handler_failed('i') +
                                                    notice::processor_error + read_on.substr(0, read_on.size() - 1) +
                                                    " ");
    }
}

}  // namespace

namespace {

// The source "new" composes to "ne ": the composer writes a space for the last character.
struct destination_case {
    const char* guards;
    const char* source_name;       // in the scratch directory
    const char* destination_name;  // likewise
    bool source_exists;
    const char* destination_before;  // null: no file there
    int status;
    const char* destination_after;  // null: no file there
};

TEST(page_file, the_destination_is_emptied_created_or_refused_as_it_must) {
    // Guards the destination opened before it is emptied: each outcome as if it were emptied on opening.
    const destination_case cases[] = {
        {"a longer old page is cut to the new one", "a.kel", "a.html", true, "an old page, far longer than the new", 0,
         "ne "},
        {"a missing destination is created with its directories", "a.kel", "sub/dir/a.html", true, nullptr, 0, "ne "},
        {"the source as its own destination is refused and kept", "a.kel", "a.kel", true, "new", -1, "new"},
        {"the source through another spelling is refused too", "a.kel", "./a.kel", true, "new", -1, "new"},
        {"a missing source still leaves an empty destination", "missing.kel", "a.html", false, "old", -1, ""},
        {"a missing source named as its destination becomes its own empty page", "a.kel", "a.kel", false, nullptr, 0,
         " "},
    };
    for (const destination_case& c : cases) {
        SCOPED_TRACE(c.guards);
        scratch_dir dir;
        if (c.source_exists) dir.write(c.source_name, "new");
        if (c.destination_before != nullptr && std::string(c.source_name) != c.destination_name)
            dir.write(c.destination_name, c.destination_before);
        kel_context ctx;
        testing::internal::CaptureStderr();
        const int status = kel_compose_page(ctx, (dir / c.source_name).c_str(), (dir / c.destination_name).c_str());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        const bool exists = std::filesystem::exists(dir / c.destination_name);
        EXPECT_EQ(exists, c.destination_after != nullptr);
        if (exists && c.destination_after != nullptr) {
            EXPECT_EQ(read_file(dir / c.destination_name), c.destination_after);
        }
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

TEST(page_file, no_page_of_a_run_is_written_over_a_file_that_an_earlier_page_included) {
    // Guards the run's reads: the later page, composed from a copy of the
    // run taken before the earlier page was (as each thread of an isolated
    // run holds one), and whether its own template opens or not, must
    // leave the part whole; a run of its own is free to write it.
    struct run_case {
        const char* name;
        bool later_template_opens;
        bool same_run;
        const char* included_as;  // the name the earlier page includes the part by
    };
    const run_case cases[] = {
        {"a later page of the run", true, true, "part.kel"},
        {"a later page whose template does not open, which would empty its page", false, true, "part.kel"},
        {"a later page of the run, the part included through a link", true, true, "link.kel"},
        {"a page of another run", true, false, "part.kel"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string part = "<@?s p 1@>The part\n";
        dir.write("part.kel", part);
        fs::create_symlink("part.kel", dir / "link.kel");
        dir.write("earlier.kel", "<@?i " + (dir / c.included_as).string() + "@>earlier\n");
        if (c.later_template_opens) dir.write("later.kel", "later\n");
        const kel_page_run run({(dir / "earlier.kel").string(), (dir / "later.kel").string()});
        kel_page_run earlier_run(run);
        kel_page_run later_run = c.same_run ? kel_page_run(run) : kel_page_run();
        kel_context ctx;
        ASSERT_EQ(kel_compose_page(ctx, (dir / "earlier.kel").c_str(), (dir / "earlier.html").c_str(), earlier_run), 0);
        testing::internal::CaptureStderr();
        const int status = kel_compose_page(ctx, (dir / "later.kel").c_str(), (dir / "part.kel").c_str(), later_run);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        if (!c.same_run) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(dir / "part.kel"), "later ");
            continue;
        }
        EXPECT_EQ(status, -1);
        EXPECT_EQ(read_file(dir / "part.kel"), part);
        if (c.later_template_opens) {
            EXPECT_EQ(diagnostics, "[tape] kel_compose_page: " + (dir / "part.kel").string() +
                                       " is a file included by another page of this run; not overwriting it\n");
        }
    }
}

TEST(page_file, a_template_replaced_after_the_run_took_its_status_is_read_from_its_new_file) {
    // Guards the status a run over its last build takes once for every
    // template and gives each source instead of taking it from the open
    // file: a template that an editor saved by a rename since is still read
    // whole, longer or shorter than the file the status was taken of.
    for (const std::string& saved : {std::string(10000, 'L') + "\n", std::string("S\n")}) {
        SCOPED_TRACE(saved.size());
        scratch_dir dir;
        dir.write("a.kel", "A\n");
        dir.write("b.kel", "Before, in the middle\n");
        dir.write("a.html", "old");
        dir.write("b.html", "old");
        kel_page_run run({(dir / "a.kel").string(), (dir / "b.kel").string()});
        kel_context ctx;
        run.composing(0);
        ASSERT_EQ(kel_compose_page(ctx, (dir / "a.kel").c_str(), (dir / "a.html").c_str(), run), 0);
        ASSERT_TRUE(run.listed_status()) << "the run took its templates' status at its first old page";
        dir.write("b.new", saved);
        fs::rename(dir / "b.new", dir / "b.kel");
        run.composing(1);
        ASSERT_EQ(kel_compose_page(ctx, (dir / "b.kel").c_str(), (dir / "b.html").c_str(), run), 0);
        EXPECT_EQ(read_file(dir / "b.html"), compose_text(saved));
    }
}

}  // namespace

namespace {

// Megabytes of short text between gets, as a long generated page holds:
// the page's buffers fill, and past its first megabyte a thread of its own
// writes them while the next ones fill.
std::string long_page_of_short_runs(std::size_t bytes) {
    std::string text = "<@?s v value@>";
    for (int i = 0; text.size() < bytes; ++i) text += "<p>line " + std::to_string(i) + "</p><@?g v@>\n";
    return text;
}

TEST(page_file, a_long_page_that_a_write_refuses_midway_fails_and_holds_a_beginning_of_itself) {
    // Guards the outcome of a write made by the page's own thread: the
    // failure is the page's, and nothing is written after it.
    scratch_dir dir;
    const std::string text = long_page_of_short_runs(8 << 20);
    dir.write("page.kel", text);
    const std::string expected = compose_text(text);
    constexpr rlim_t limit = 3 << 20;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Past the limit a write fails with EFBIG, as it would on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(2);
        const rlimit most{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &most);
        kel_context ctx;
        const int status = kel_compose_page(ctx, (dir / "page.kel").c_str(), (dir / "page.html").c_str());
        ::_exit(status == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the page failed";
    const std::string written = read_file(dir / "page.html");
    EXPECT_EQ(written.size(), limit);
    EXPECT_TRUE(expected.starts_with(written)) << "a beginning of the page";
}

}  // namespace
