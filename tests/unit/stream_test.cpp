#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "slow_writes.h"
#include "stream.h"
#include "test_disk.h"
#include "unique_fd.h"

namespace {

std::string read_all(kel_in_stream& in) {
    std::string text;
    // The result of get stays an int until it has been compared with the end marker; narrowing it
    // first could make a byte 255 look like the end.
    for (int c = in.get(); c != kel_in_stream::end_of_input; c = in.get()) text.push_back(static_cast<char>(c));
    return text;
}

// Text long enough to need several refills of a file stream's buffer.
std::string long_text() {
    std::string text;
    // The size is tested before each piece is added, so the text ends with the first piece that
    // brings it to 300000 bytes or more.
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " \xff\x00\n";
    return text;
}

TEST(kel_in_stream, memory_stream_counts_positions_and_rewinds) {
    // The length is given because a string built from the literal alone would stop at the zero
    // byte, leaving 3 bytes instead of 5.
    const std::string text("ab\xff\0c", 5);
    kel_in_stream in(text.data(), text.size());
    EXPECT_EQ(in.position(), 0u);
    EXPECT_EQ(read_all(in), text) << "bytes 255 and 0 are ordinary bytes";
    EXPECT_EQ(in.position(), 5u);
    EXPECT_EQ(in.get(), kel_in_stream::end_of_input);
    EXPECT_EQ(in.position(), 5u) << "the end of input does not advance";
    in.rewind();
    EXPECT_EQ(in.position(), 0u);
    EXPECT_EQ(in.get(), 'a');
}

TEST(kel_in_stream, file_stream_reads_across_buffer_refills) {
    scratch_dir dir;
    const std::string text = long_text();
    dir.write("big", text);
    kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "big").c_str(), "r")});
    // The position is checked before every read, so a refill that skips or repeats bytes fails at
    // the exact offset where it happens.
    for (std::size_t i = 0; i < text.size(); ++i) {
        ASSERT_EQ(in.position(), i);
        // The cast matters where char is signed: byte 255 would otherwise compare as -1 and not as
        // 255.
        ASSERT_EQ(in.get(), static_cast<unsigned char>(text[i])) << "at " << i;
    }
    EXPECT_EQ(in.get(), kel_in_stream::end_of_input);
    EXPECT_EQ(in.position(), text.size());
    EXPECT_FALSE(in.failed());
    in.rewind();
    EXPECT_EQ(read_all(in), text);
}

TEST(kel_in_stream, bytes_read_back_are_those_just_read_across_refills) {
    // Guards the warnings that look behind an argument: a refill must not lose the last two bytes read.
    scratch_dir dir;
    const std::string text = "ab@>cd\xff\nef";
    dir.write("small", text);
    for (const std::size_t refill_size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{0}}) {
        kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "small").c_str(), "r")}, refill_size);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(in.read_back(1), kel_in_stream::end_of_input) << "before the start, pass " << pass;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (i % 2 == 1) in.peek();  // a peek that refills changes nothing behind
                ASSERT_EQ(in.get(), static_cast<unsigned char>(text[i]));
                ASSERT_EQ(in.read_back(1), static_cast<unsigned char>(text[i]))
                    << "at " << i << ", refills of " << refill_size;
                const int before = i > 0 ? static_cast<unsigned char>(text[i - 1]) : kel_in_stream::end_of_input;
                ASSERT_EQ(in.read_back(2), before) << "at " << i << ", refills of " << refill_size;
            }
            in.rewind();
        }
    }
}

TEST(kel_in_stream, the_end_of_a_file_stays_found_until_a_rewind) {
    // Guards the sticky end: bytes appended after a read found the end are not read, as with C streams.
    scratch_dir dir;
    dir.write("growing", "ab");
    kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "growing").c_str(), "r")});
    // This read goes on until get has reported the end, which is the state the next lines rely on.
    EXPECT_EQ(read_all(in), "ab");
    write_file(dir / "growing", "abcd");
    EXPECT_EQ(in.get(), kel_in_stream::end_of_input);
    EXPECT_EQ(in.position(), 2u);
    in.rewind();
    EXPECT_EQ(read_all(in), "abcd") << "a rewind clears the end";
}

TEST(kel_in_stream, a_file_that_grows_before_its_end_is_found_is_read_on) {
    // Guards the short read that marks the end: with standard error not fixed, the end is taken anew.
    scratch_dir dir;
    dir.write("growing", "ab");
    kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "growing").c_str(), "r")});
    // Only one byte is taken, so the end has not been reported when the file grows; the rest then
    // reads as "bcd".
    EXPECT_EQ(in.get(), 'a');
    write_file(dir / "growing", "abcd");
    EXPECT_EQ(read_all(in), "bcd");
    EXPECT_EQ(in.position(), 4u);
}

TEST(kel_in_stream, with_standard_error_fixed_a_file_being_composed_into_is_read_to_its_new_end) {
    // Guards the end known from a short read: bytes flushed into the file since must still be read.
    scratch_dir dir;
    dir.write("page", "");
    file_ptr written{std::fopen((dir / "page").c_str(), "w")};
    const kel_fixed_standard_error fixed(test_disk().written(), test_disk().system());
    kel_out_stream out(test_disk(), written.get());
    // The guard refers to the output stream, so it is declared after it and is destroyed before
    // it.
    const kel_out_stream::composing_guard composing(out);
    out.write("ab");
    // The flush puts "ab" in the file before the reader opens it; without it the first get could
    // find nothing.
    out.flush();
    kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "page").c_str(), "r")});
    EXPECT_EQ(in.get(), 'a');
    out.write("cd");
    out.flush();
    // The two bytes flushed after the first get must follow the "b" that was already in the file.
    EXPECT_EQ(read_all(in), "bcd");
    out.write("ef");
    out.flush();
    EXPECT_EQ(in.get(), kel_in_stream::end_of_input) << "once found, the end stays";
}

TEST(kel_in_stream, a_file_whose_status_says_it_is_empty_is_read_to_its_end) {
    // Guards reading by the size the status reports: files of /proc report 0 and hold text.
    file_ptr version{std::fopen("/proc/version", "r")};
    ASSERT_TRUE(version);
    struct stat status {};
    // The status is taken while this test still holds the C stream, since the handle is moved into
    // the input stream below.
    ASSERT_EQ(::fstat(::fileno(version.get()), &status), 0);
    ASSERT_EQ(status.st_size, 0) << "the fixture needs a file that reports size 0";
    kel_in_stream in(test_disk(), std::move(version));
    const std::string text = read_all(in);
    EXPECT_TRUE(text.starts_with("Linux version ")) << text;
    EXPECT_FALSE(in.failed());
}

TEST(kel_in_stream, a_directory_is_a_read_error_not_an_empty_file) {
    scratch_dir dir;
    // On Linux, opening a directory for reading succeeds and the read itself fails, so the error
    // first shows in get.
    kel_in_stream in(test_disk(), file_ptr{std::fopen(dir.path().c_str(), "r")});
    EXPECT_EQ(in.get(), kel_in_stream::end_of_input);
    // The end-of-input value is the same for an error and for a real end; failed is what tells
    // them apart.
    EXPECT_TRUE(in.failed());
}

TEST(kel_out_stream, capture_keeps_every_byte_in_order) {
    kel_out_stream out(kel_sink::capture);
    const std::string text = long_text();
    // The first 1000 bytes go in one at a time and the rest in a single write, so the order must
    // hold across both paths.
    for (char c : text.substr(0, 1000)) out.put(static_cast<unsigned char>(c));
    out.write(text.substr(1000));
    out.format("%s=%d", "n", -3);
    // A C string ends at its first zero byte, so only the "x" is expected in the capture.
    out.write_cstr("x\0y");
    EXPECT_EQ(out.captured(), text + "n=-3x");
}

TEST(kel_out_stream, file_output_arrives_whole_after_flush) {
    scratch_dir dir;
    const std::string text = long_text();
    file_ptr f{std::fopen((dir / "out").c_str(), "w")};
    {
        kel_out_stream out(test_disk(), f.get());
        out.write(text.substr(0, 5));
        EXPECT_TRUE(out.flush());
        // The file is read while both the stream and the C stream are open, so the bytes cannot
        // have come from a close.
        EXPECT_EQ(read_file(dir / "out"), text.substr(0, 5)) << "flush hands the bytes to the file";
        for (char c : text.substr(5)) out.put(static_cast<unsigned char>(c));
        EXPECT_TRUE(out.flush());
    }
    // The output stream only borrowed the C stream and is gone by now, so nothing writes to it
    // after the close.
    ASSERT_TRUE(close_file(f));
    EXPECT_EQ(read_file(dir / "out"), text);
}

TEST(kel_out_stream, a_full_disk_is_reported) {
    // This device opens normally but refuses writes with a no-space error, which stands in for a
    // full disk.
    file_ptr f{std::fopen("/dev/full", "w")};
    ASSERT_TRUE(f);
    kel_out_stream out(test_disk(), f.get());
    out.write("page");
    // Four bytes may sit in a buffer without any error, so the failure is looked for at the flush.
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
}

TEST(kel_out_stream, a_descriptor_sink_writes_every_byte_and_reports_a_full_disk) {
    // Guards the writes that go to a descriptor without a C stream: partial, drained, long, failed.
    scratch_dir dir;
    const std::string text = long_text();
    // The file is created first because the open below does not ask for creation.
    dir.write("out", "");
    const int fd = ::open((dir / "out").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        kel_out_stream out(test_disk(), kel_page_descriptor{fd});
        out.write(text.substr(0, 5));
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(read_file(dir / "out"), text.substr(0, 5));
        for (char c : text.substr(5, 100000)) out.put(static_cast<unsigned char>(c));
        // 5 bytes were written first and 100000 put singly, so the remainder starts at 100005.
        out.write(text.substr(100005));
        EXPECT_TRUE(out.flush());
    }
    // A close that succeeds shows that the stream left the descriptor open for its owner.
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(read_file(dir / "out"), text);

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    {
        kel_out_stream out(test_disk(), kel_page_descriptor{full});
        out.write("page");
        EXPECT_FALSE(out.flush());
        EXPECT_EQ(out.write_error(), ENOSPC);
    }
    ::close(full);
}

TEST(kel_out_stream, the_old_byte_left_at_the_start_of_a_page_never_outlives_the_first_write_or_a_read) {
    // Guards the one byte of an old page that stays when the page is opened:
    // the first byte written replaces it, a read of the page finds it gone,
    // and a page with nothing written is left empty.
    scratch_dir dir;
    const auto stream_over_old_byte = [&](const char* name) {
        dir.write(name, "O");
        // Opening without truncation keeps the "O" in the file, so each block below starts over
        // one old byte.
        return unique_fd{::open((dir / name).c_str(), O_WRONLY)};
    };
    {
        const unique_fd fd = stream_over_old_byte("written");
        kel_out_stream out(test_disk(), kel_page_descriptor{fd.get(), nullptr, false, 1});
        const kel_out_stream::composing_guard composing(out);
        out.write("new page");
        out.flush();
    }
    // The page is read after the stream's scope has ended, so work done by its destructor counts
    // too.
    EXPECT_EQ(read_file(dir / "written"), "new page");
    {
        const unique_fd fd = stream_over_old_byte("read");
        const kel_fixed_standard_error fixed(test_disk().written(), test_disk().system());
        kel_out_stream out(test_disk(), kel_page_descriptor{fd.get(), nullptr, false, 1});
        const kel_out_stream::composing_guard composing(out);
        out.write("unflushed");
        struct stat status {};
        ASSERT_EQ(::fstat(fd.get(), &status), 0);
        // The file is named by the identity in its status, and this call stands for a reader about
        // to open the page.
        EXPECT_TRUE(test_disk().written().write_flushed_files(kel_identity_of(status)));
        // This is checked while the stream is alive, before its end could write the pending text:
        // both the "O" and "unflushed" must be absent.
        EXPECT_EQ(read_file(dir / "read"), "") << "a reader finds only what was flushed";
    }
    {
        const unique_fd fd = stream_over_old_byte("nothing");
        kel_out_stream out(test_disk(), kel_page_descriptor{fd.get(), nullptr, false, 1});
        out.flush();
    }
    EXPECT_EQ(read_file(dir / "nothing"), "");
}

TEST(kel_out_stream, null_sink_takes_anything) {
    kel_out_stream out(kel_sink::null);
    out.write(long_text());
    EXPECT_TRUE(out.flush());
}

}  // namespace

namespace {

// Line and column of the byte at offset, counted the plain way.
kel_in_stream::line_column counted(const std::string& text, std::size_t offset) {
    kel_in_stream::line_column at{1, 1};
    for (std::size_t i = 0; i < offset; ++i)
        at = text[i] == '\n' ? kel_in_stream::line_column{at.line + 1, 1}
                             : kel_in_stream::line_column{at.line, at.column + 1};
    return at;
}

// Forwards, then back: each place counts on from the last one asked, or
// starts again.
void expect_places(const kel_in_stream& in, const std::string& text, const char* what) {
    // The text must not be empty, or the last offset would wrap round to a huge value; the fixed
    // offset 5 below needs at least six bytes.
    const std::size_t half = text.size() / 2, last = text.size() - 1;
    // The order covers steps forward, the same offset twice in a row, a jump to the last byte and
    // two steps back.
    for (const std::size_t offset :
         {std::size_t{0}, std::size_t{1}, std::size_t{5}, half, half, last, half, std::size_t{1}}) {
        const std::optional<kel_in_stream::line_column> at = in.line_and_column(offset);
        ASSERT_TRUE(at) << what << " at " << offset;
        const kel_in_stream::line_column expected = counted(text, offset);
        EXPECT_EQ(at->line, expected.line) << what << " at " << offset;
        EXPECT_EQ(at->column, expected.column) << what << " at " << offset;
    }
}

}  // namespace

TEST(kel_in_stream, places_are_counted_wherever_the_bytes_can_be_read_again) {
    // Guards the places of located diagnostics: the same line and column
    // from memory, from a file read whole, and from a file read in small
    // blocks whose first block is long gone.
    scratch_dir dir;
    const std::string text = long_text();
    dir.write("big", text);
    kel_in_stream memory(text.data(), text.size());
    // Nothing has been read from the memory stream yet, so its places must not depend on how far
    // reading has gone.
    expect_places(memory, text, "memory");
    kel_in_stream whole(test_disk(), file_ptr{std::fopen((dir / "big").c_str(), "r")});
    read_all(whole);
    expect_places(whole, text, "a file read whole");
    kel_in_stream blocks(test_disk(), file_ptr{std::fopen((dir / "big").c_str(), "r")}, 4096);
    // The text fills more than 73 blocks of 4096 bytes, so reading to the end leaves the early
    // offsets far behind.
    read_all(blocks);
    expect_places(blocks, text, "a file read in blocks");
}

TEST(kel_in_stream, a_pipe_has_places_only_while_its_first_block_is_held) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    unique_fd write_end(ends[1]);
    const std::string text = "one\ntwo\nthree\n";
    // The 14 bytes fit in a pipe's buffer, so this write finishes although nobody is reading yet.
    ASSERT_EQ(::write(write_end.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the writing end left open, reading to the end below would wait for more bytes and never
    // return.
    write_end.close();
    kel_in_stream small(test_disk(), file_ptr{::fdopen(ends[0], "r")}, 4);
    EXPECT_EQ(small.get(), 'o');
    ASSERT_TRUE(small.line_and_column(2));
    EXPECT_EQ(small.line_and_column(2)->column, 3u);
    read_all(small);
    // Offset 9 is the "h" of "three". Its line depends on the newlines at 3 and 7, and a pipe
    // cannot be read again to count them.
    EXPECT_FALSE(small.line_and_column(9)) << "the pipe's first bytes are gone: no place is made up";
}

namespace {

TEST(kel_out_stream, a_long_page_written_by_a_thread_of_its_own_is_in_its_file_whenever_the_file_is_read) {
    // Guards the writes of a long page's buffers made by a thread of its own
    // while the next ones fill: in order, every byte, and every flushed one
    // in the file before anything reads it, with a write in flight or not.
    scratch_dir dir;
    dir.write("page", "");
    const unique_fd page(::open((dir / "page").c_str(), O_WRONLY));
    ASSERT_TRUE(page);
    // Each write takes a while, so that reads come while one is under way.
    slow_writes slow(kel_operating_system_files());
    kel_disk disk(slow);
    std::string written;
    std::size_t flushed = 0;
    {
        kel_out_stream out(disk, kel_page_descriptor{page.get()});
        const kel_out_stream::composing_guard composing(out);
        // Past its first megabyte, a page's buffers hold a megabyte each:
        // the first read comes just after the first was handed over, before
        // the next flush; the later ones wherever they fall.
        std::size_t next_read = 2 << 20;
        constexpr std::size_t read_every = 1 << 20;
        for (int i = 0; written.size() < (6 << 20); ++i) {
            const std::string line = "<p>line " + std::to_string(i) + "</p>\n";
            out.write(line);
            written += line;
            // Flushed seldom, so that many reads come between a full
            // buffer handed over and the next flush.
            if (i % 3000 == 0) {
                EXPECT_TRUE(out.flush());
                flushed = written.size();
            }
            if (written.size() >= next_read) {
                SCOPED_TRACE(written.size());
                kel_in_stream in(disk, file_ptr{std::fopen((dir / "page").c_str(), "r")});
                const std::string found = read_all(in);
                // Full buffers go out whole, flushed or not.
                ASSERT_GE(found.size(), flushed);
                EXPECT_TRUE(written.starts_with(found));
                next_read += read_every;
            }
        }
    }
    EXPECT_TRUE(read_file(dir / "page") == written) << "every byte, in order";
}

}  // namespace
