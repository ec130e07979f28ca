// The places of a stream's bytes, as located reports ask for them: from the
// index of line starts that the stream keeps, against a plain count.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "in_stream_probe.h"
#include "scratch_dir.h"
#include "stream.h"
#include "test_disk.h"
#include "unique_fd.h"

namespace {

// The line and column of every offset of text, and of its end, counted one
// byte at a time.
std::vector<kel_line_column> counted_places(const std::string& text) {
    std::vector<kel_line_column> places{{1, 1}};
    for (const char c : text) {
        const kel_line_column& last = places.back();
        places.push_back(c == '\n' ? kel_line_column{last.line + 1, 1} : kel_line_column{last.line, last.column + 1});
    }
    return places;
}

// Lines of every length from empty to longer than a small block, and a last
// line with no newline.
std::string mixed_lines() {
    std::string text;
    for (std::size_t i = 0; i < 400; ++i) text += std::string(i * 7 % 53, static_cast<char>('a' + i % 26)) + '\n';
    return text + "end";
}

// Every line start and every line end (its newline), from the last to the
// first, then from the first to the last, then the end of the text.
std::vector<std::size_t> offsets_back_and_forth(const std::string& text) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') ends.push_back(i);
    std::vector<std::size_t> forth{0};
    for (const std::size_t end : ends) {
        forth.push_back(end);
        forth.push_back(end + 1);
    }
    std::vector<std::size_t> offsets(forth.rbegin(), forth.rend());
    offsets.insert(offsets.end(), forth.begin(), forth.end());
    offsets.push_back(text.size());
    return offsets;
}

void read_all(kel_in_stream& in) {
    while (in.get() != kel_in_stream::end_of_input) {
    }
}

void expect_placed_as_counted(const kel_in_stream& in, const std::string& text) {
    const std::vector<kel_line_column> expected = counted_places(text);
    for (const std::size_t offset : offsets_back_and_forth(text)) {
        const std::optional<kel_line_column> at = in.line_and_column(offset);
        ASSERT_TRUE(at) << "at " << offset;
        ASSERT_EQ(at->line, expected[offset].line) << "at " << offset;
        ASSERT_EQ(at->column, expected[offset].column) << "at " << offset;
    }
}

struct stream_source {
    const char* what;
    std::function<std::unique_ptr<kel_in_stream>(const scratch_dir&, const std::string&)> open;
};

std::unique_ptr<kel_in_stream> file_in_blocks(const scratch_dir& dir, const std::string& text, std::size_t block) {
    dir.write("page.kel", text);
    return std::make_unique<kel_in_stream>(test_disk(), file_ptr{std::fopen((dir / "page.kel").c_str(), "r")}, block);
}

const std::vector<stream_source> sources = {
    {"memory", [](const scratch_dir&,
                  const std::string& text) { return std::make_unique<kel_in_stream>(text.data(), text.size()); }},
    {"a file read whole", [](const scratch_dir& dir, const std::string& text) { return file_in_blocks(dir, text, 0); }},
    {"a file in blocks of 7",
     [](const scratch_dir& dir, const std::string& text) { return file_in_blocks(dir, text, 7); }},
    {"a file in blocks of 4096",
     [](const scratch_dir& dir, const std::string& text) { return file_in_blocks(dir, text, 4096); }},
};

std::size_t newlines_before(const std::string& text, std::size_t offset) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < offset; ++i) count += text[i] == '\n' ? 1 : 0;
    return count;
}

}  // namespace

TEST(kel_in_stream_places, line_starts_and_ends_are_placed_as_counted_forwards_and_back) {
    const std::string text = mixed_lines();
    for (const stream_source& source : sources) {
        SCOPED_TRACE(source.what);
        scratch_dir dir;
        const std::unique_ptr<kel_in_stream> in = source.open(dir, text);
        read_all(*in);
        expect_placed_as_counted(*in, text);
    }
}

TEST(kel_in_stream_places, places_asked_while_reading_are_those_of_the_bytes_read) {
    // Guards places asked as reports come: at the byte just read, and back
    // at an earlier one (a loop body's), with blocks still to come.
    const std::string text = mixed_lines();
    const std::vector<kel_line_column> expected = counted_places(text);
    for (const stream_source& source : sources) {
        SCOPED_TRACE(source.what);
        scratch_dir dir;
        const std::unique_ptr<kel_in_stream> in = source.open(dir, text);
        for (std::size_t read = 1; in->get() != kel_in_stream::end_of_input; ++read) {
            if (read % 37 != 0) continue;
            for (const std::size_t offset : {read - 1, read / 3}) {
                const std::optional<kel_line_column> at = in->line_and_column(offset);
                ASSERT_TRUE(at) << "at " << offset << " after " << read;
                ASSERT_EQ(at->line, expected[offset].line) << "at " << offset << " after " << read;
                ASSERT_EQ(at->column, expected[offset].column) << "at " << offset << " after " << read;
            }
        }
    }
}

TEST(kel_in_stream_places, the_index_holds_line_starts_only_as_far_as_places_were_asked) {
    // Guards the memory of places: nothing until a report asks, then the
    // line starts up to the place asked and no further; an earlier place
    // adds none.
    const std::string text = mixed_lines();
    for (const stream_source& source : sources) {
        SCOPED_TRACE(source.what);
        scratch_dir dir;
        const std::unique_ptr<kel_in_stream> in = source.open(dir, text);
        read_all(*in);
        EXPECT_EQ(kel_in_stream_probe::line_starts_held(*in), 0u) << "reading alone indexes nothing";
        const std::size_t asked = text.size() / 2;
        ASSERT_TRUE(in->line_and_column(asked));
        EXPECT_EQ(kel_in_stream_probe::line_starts_held(*in), newlines_before(text, asked));
        ASSERT_TRUE(in->line_and_column(asked / 2));
        EXPECT_EQ(kel_in_stream_probe::line_starts_held(*in), newlines_before(text, asked));
    }
}

namespace {

// A pipe that holds text, its writing end closed; text must fit the pipe's buffer.
file_ptr pipe_holding(const std::string& text) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    unique_fd write_end(ends[1]);
    if (::write(write_end.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(ends[0]);
        return {};
    }
    return file_ptr{::fdopen(ends[0], "r")};
}

}  // namespace

TEST(kel_in_stream_places, a_pipe_read_while_places_are_asked_for_keeps_the_places_of_its_dropped_blocks) {
    // Guards located reports on a template read from a pipe: each block's
    // line starts are indexed before the block is dropped, so that every
    // byte, in the first block or the last, is placed as counted.
    const std::string text = mixed_lines();
    for (const std::size_t block : {std::size_t{1}, std::size_t{16}, std::size_t{4096}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        file_ptr pipe = pipe_holding(text);
        ASSERT_TRUE(pipe);
        kel_in_stream in(test_disk(), std::move(pipe), block);
        in.keep_places();
        read_all(in);
        EXPECT_EQ(kel_in_stream_probe::line_starts_held(in), newlines_before(text, text.size()));
        expect_placed_as_counted(in, text);
    }
}

TEST(kel_in_stream_places, a_pipe_read_without_places_keeps_no_line_starts) {
    // Guards the plain run: no index is kept of a pipe's blocks without --where.
    const std::string text = mixed_lines();
    file_ptr pipe = pipe_holding(text);
    ASSERT_TRUE(pipe);
    kel_in_stream in(test_disk(), std::move(pipe), 16);
    read_all(in);
    EXPECT_EQ(kel_in_stream_probe::line_starts_held(in), 0u);
    EXPECT_FALSE(in.line_and_column(3)) << "a dropped block of a pipe has no place without --where";
}
