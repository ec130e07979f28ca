// How a page composed beside others learns that it ran short: calls on its
// files that failed for want of a descriptor or memory, and allocations of
// its thread that found no memory; and the thread it runs on, whose stack
// is given back when it is joined.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory_shortages.h"
#include "own_stack_thread.h"
#include "sanitizers.h"
#include "shortage_noting_files.h"

namespace {

// Every call fails with error, and sets errno to it.
class failing_files final : public kel_file_system {
public:
    // error must not be 0: the bool calls return fail() == 0, so an error of 0 would make them
    // report success.
    explicit failing_files(int error) : error_(error) {}

    // Gives the error twice, in the returned value and in errno, as the write calls below do; most
    // of the other calls leave errno as the only reason.
    kel_opened_template open_template(const char*) override { return {nullptr, std::nullopt, nullptr, fail()}; }
    bool take_status(const char*, struct stat&) override { return fail() == 0; }
    kel_opened_page open_page(const char*, kel_page_opening) override {
        fail();
        return {};
    }
    unique_fd open_unnamed(int) override {
        fail();
        return unique_fd{};
    }
    bool list_names(const char*, std::vector<std::string>&) override { return fail() == 0; }
    bool take_link_status(const char*, struct stat&) override { return fail() == 0; }
    bool read_link(const char*, std::string&) override { return fail() == 0; }
    bool make_directories(const char*) override { return fail() == 0; }
    unique_fd open_directory(const char*) override {
        fail();
        return unique_fd{};
    }
    unique_fd open_in_place(const char*) override {
        fail();
        return unique_fd{};
    }
    unique_fd create_at(int, const char*) override {
        fail();
        return unique_fd{};
    }
    bool link_unnamed(int, int, const char*) override { return fail() == 0; }
    bool rename_at(int, const char*, const char*) override { return fail() == 0; }
    bool remove_at(int, const char*) override { return fail() == 0; }
    bool status_of(int, struct stat&) override { return fail() == 0; }
    bool cut(int, off_t) override { return fail() == 0; }
    // Follows the convention of pread and read: -1 with errno set for a failure, where 0 would
    // mean the end of the file.
    ssize_t read_at(int, void*, std::size_t, off_t) override { return fail() == 0 ? 0 : -1; }
    ssize_t read_on(int, void*, std::size_t) override { return fail() == 0 ? 0 : -1; }
    write_outcome write_all(int, const void*, std::size_t) override { return {0, fail()}; }
    write_outcome write_both(int, std::string_view, std::string_view) override { return {0, fail()}; }

private:
    // The one place a failure is made. It both sets errno and returns the error, so a caller can
    // use it as a value or, where its result has no room for an error, call it for errno alone.
    int fail() const {
        errno = error_;
        return error_;
    }
    int error_;
};

// Each of the file system's calls, made once and failing.
const std::vector<std::pair<const char*, void (*)(kel_file_system&)>> calls = {
    {"open_template", [](kel_file_system& files) { files.open_template("a.kel"); }},
    {"open_template_as",
     [](kel_file_system& files) {
         struct stat known {};
         // failing_files does not override this call, so on that object it is the base class's own
         // version that runs, and it too has to end with errno holding the error.
         files.open_template_as("a.kel", known);
     }},
    {"take_status",
     [](kel_file_system& files) {
         struct stat status {};
         files.take_status("a.kel", status);
     }},
    {"open_page", [](kel_file_system& files) { files.open_page("a.html", kel_page_opening::existing_too); }},
    {"open_unnamed", [](kel_file_system& files) { files.open_unnamed(3); }},
    {"list_names",
     [](kel_file_system& files) {
         std::vector<std::string> names;
         files.list_names("site/", names);
     }},
    {"take_link_status",
     [](kel_file_system& files) {
         struct stat status {};
         files.take_link_status("a.kel", status);
     }},
    {"read_link",
     [](kel_file_system& files) {
         std::string target;
         files.read_link("a.d", target);
     }},
    {"make_directories", [](kel_file_system& files) { files.make_directories("deps/"); }},
    {"open_directory", [](kel_file_system& files) { files.open_directory("deps/"); }},
    {"open_in_place", [](kel_file_system& files) { files.open_in_place("a.fifo"); }},
    {"create_at", [](kel_file_system& files) { files.create_at(3, ".a.d.kel-new"); }},
    {"link_unnamed", [](kel_file_system& files) { files.link_unnamed(3, 4, "a.d"); }},
    {"rename_at", [](kel_file_system& files) { files.rename_at(3, ".a.d.kel-new", "a.d"); }},
    {"remove_at", [](kel_file_system& files) { files.remove_at(3, ".a.d.kel-new"); }},
    {"status_of",
     [](kel_file_system& files) {
         struct stat status {};
         files.status_of(3, status);
     }},
    {"cut", [](kel_file_system& files) { files.cut(3, 0); }},
    {"read_at",
     [](kel_file_system& files) {
         char byte = 0;
         files.read_at(3, &byte, 1, 0);
     }},
    {"read_on",
     [](kel_file_system& files) {
         char byte = 0;
         files.read_on(3, &byte, 1);
     }},
    {"write_all", [](kel_file_system& files) { files.write_all(3, "x", 1); }},
    {"write_both", [](kel_file_system& files) { files.write_both(3, "x", "y"); }},
};

// Crosses the seven errors with the 21 calls of the table, 147 pairs in all, so that a call whose
// failure the wrapper passes on without noting shows up by name. A call added to the file system
// needs its own entry in the table to be covered.
TEST(shortage_noting_files, note_a_call_that_failed_for_want_of_a_descriptor_or_memory_and_leave_errno) {
    struct error_case {
        int error;
        bool shortage;
    };
    // EMFILE and ENFILE are the process's and the system's limits on open files. ENOSPC is also a
    // want of something, but of room on the disk, and must not count.
    const error_case cases[] = {
        {EMFILE, true},  {ENFILE, true},  {ENOMEM, true},  {ENOENT, false},
        {EACCES, false}, {ENOSPC, false}, {EISDIR, false},
    };
    for (const error_case& c : cases) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + " failing with " + std::strerror(c.error));
            failing_files failing(c.error);
            // A new wrapper for each pair, since a noted shortage stays until it is forgotten and
            // would otherwise carry over into the next one.
            kel_shortage_noting_files files(failing);
            EXPECT_FALSE(files.met_shortage());
            call(files);
            // Checked before anything else is called on the wrapper, while errno is still what the
            // failed call left.
            EXPECT_EQ(errno, c.error) << "the caller reads why from errno";
            EXPECT_EQ(files.met_shortage(), c.shortage);
            files.forget_shortage();
            EXPECT_FALSE(files.met_shortage());
        }
    }
}

TEST(shortage_noting_files, take_a_call_that_worked_for_no_shortage_whatever_errno_held) {
    // The operating system's calls on a descriptor that is open, with errno
    // left at EMFILE by an earlier call.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    kel_shortage_noting_files files(kel_operating_system_files());
    // Set last, after the file and the wrapper are made, so nothing before the calls under test
    // can change it. Calls that succeed usually leave errno as it was, so a wrapper that looked at
    // errno without the call's own result would note a shortage here.
    errno = EMFILE;
    EXPECT_TRUE(files.write_all(fd, "abc", 3).error == 0);
    char bytes[3] = {};
    // Reads from offset 0 although the write left the file's position at 3: read_at takes its own
    // offset.
    EXPECT_EQ(files.read_at(fd, bytes, sizeof bytes, 0), 3);
    struct stat status {};
    EXPECT_TRUE(files.status_of(fd, status));
    EXPECT_TRUE(files.cut(fd, 1));
    EXPECT_FALSE(files.met_shortage());
    std::fclose(file);
}

TEST(memory_shortages, are_counted_on_the_thread_that_met_them_and_still_throw) {
    if (kel_under_address_sanitizer) GTEST_SKIP() << "the sanitizer ends a program whose allocation cannot be had";
    // Comes before the first count is read, so that the failures provoked below are counted.
    kel_count_memory_shortages();
    // Larger than any address space; read at run time, so that the
    // compiler neither warns of the size nor leaves the allocation out.
    static volatile std::size_t too_much = std::size_t{1} << 62;
    const auto allocate_too_much = [] {
        // Static and volatile, so the store must happen and the compiler may not drop the paired
        // new and delete as having no effect.
        static void* volatile kept = nullptr;
        kept = ::operator new(too_much);
        ::operator delete(kept);
    };
    // The checks are relative to this value, so shortages this thread met earlier do not matter:
    // two throwing allocations make it before + 2, the nothrow one before + 3.
    const std::uint64_t before = kel_memory_shortages_here();
    EXPECT_THROW(allocate_too_much(), std::bad_alloc);
    EXPECT_THROW(allocate_too_much(), std::bad_alloc);
    EXPECT_EQ(kel_memory_shortages_here(), before + 2);
    // The nothrow form reports by a null pointer instead of an exception, yet it has to be counted
    // as well.
    EXPECT_EQ(::operator new(too_much, std::nothrow), nullptr);
    EXPECT_EQ(kel_memory_shortages_here(), before + 3);

    std::uint64_t on_other_thread_before = 0, on_other_thread_after = 0;
    std::thread other([&] {
        on_other_thread_before = kel_memory_shortages_here();
        // The exception must be caught on this thread: one that left the thread's function would
        // end the whole program.
        try {
            allocate_too_much();
        } catch (const std::bad_alloc&) {
        }
        on_other_thread_after = kel_memory_shortages_here();
    });
    // Joining first makes it sound to read the two plain variables the other thread wrote.
    other.join();
    // A new thread starts from 0 although this one has already met shortages, and its own failure
    // then brings it to 1.
    EXPECT_EQ(on_other_thread_before, 0u);
    EXPECT_EQ(on_other_thread_after, 1u);
    EXPECT_EQ(kel_memory_shortages_here(), before + 3) << "another thread's shortage is its own";
}

// Whether address lies in one of the process's mappings.
bool is_mapped(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream range(line);
        std::uintptr_t first = 0, end = 0;
        char dash = 0;
        // Each line begins with a range in hexadecimal without a prefix: "7f1000-7f3000 rw-p"
        // gives first 0x7f1000 and end 0x7f3000. The end is exclusive, so 0x7f2fff lies inside and
        // 0x7f3000 does not.
        range >> std::hex >> first >> dash >> end;
        if (first <= at && at < end) return true;
    }
    return false;
}

// The body records an address on its own stack, the stack's size and its thread's id; the checks
// run once the thread object is gone.
TEST(own_stack_thread, runs_its_body_on_a_stack_as_large_as_a_threads_and_gives_it_back_when_joined) {
    pthread_attr_t defaults;
    // Asks the C library for the size it gives new threads, so the test follows the system's
    // setting and not a fixed number.
    ASSERT_EQ(::pthread_getattr_default_np(&defaults), 0);
    std::size_t default_size = 0;
    ::pthread_attr_getstacksize(&defaults, &default_size);
    ::pthread_attr_destroy(&defaults);

    const void* on_stack = nullptr;
    std::size_t stack_size = 0;
    std::thread::id ran_on;
    {
        // The inner scope ends the thread object's life, which joins the thread; only then may the
        // captured variables be read and the stack be expected to be gone.
        const kel_own_stack_thread thread([&] {
            const int local = 0;
            // Kept only as an address to look up in the mappings. It dangles once the body returns
            // and must not be read through.
            on_stack = &local;
            ran_on = std::this_thread::get_id();
            pthread_attr_t own;
            // Reads the attributes of the running thread, not those it was asked for. Should this
            // fail, stack_size stays 0 and the comparison with the default size fails.
            if (::pthread_getattr_np(::pthread_self(), &own) == 0) {
                ::pthread_attr_getstacksize(&own, &stack_size);
                ::pthread_attr_destroy(&own);
            }
        });
    }
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(stack_size, default_size);
    // Shows that the body ran. Without it a null address, which lies in no mapping, would let the
    // next check pass for nothing.
    ASSERT_NE(on_stack, nullptr);
    // An ordinary thread would not do here: glibc may keep the stack of a joined thread mapped in
    // a cache for later threads.
    EXPECT_FALSE(is_mapped(on_stack)) << "the stack is still mapped after the thread was joined";
}

}  // namespace
