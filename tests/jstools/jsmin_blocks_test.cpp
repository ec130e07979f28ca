// The minifier over blocks of every size: each case is minified with reads
// of every length from one byte to the whole source, so that every comment,
// literal, run and byte order mark is split by a refill at every point, and
// with writes small enough that a flush falls anywhere, failures included.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_ptr.h"
#include "jsmin.h"
#include "jsmin_scan.h"
#include "memory_files.h"

namespace {

struct result {
    std::string output;
    std::string message;
    bool operator==(const result&) const = default;
};

void PrintTo(const result& r, std::ostream* os) {
    *os << testing::PrintToString(r.output) << " with error " << testing::PrintToString(r.message);
}

result minify(const std::string& source, const jsmin_buffer_sizes& sizes) {
    const file_ptr in = file_holding(source);
    memory_output out;
    block_source from(in.get());
    block_sink to(out.get());
    const char* message = jsmin_blocks(from, to, sizes).message;
    return {out.take(), message != nullptr ? message : ""};
}

struct block_case {
    std::string source;
    result expected;
};

void expect_at_every_split(const std::vector<block_case>& table) {
    for (const block_case& c : table) {
        for (std::size_t read = 1; read <= c.source.size() + 1; ++read) {
            for (const std::size_t write : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1} << 17}) {
                SCOPED_TRACE(testing::PrintToString(c.source) + " read " + std::to_string(read) + " write " +
                             std::to_string(write));
                EXPECT_EQ(minify(c.source, {read, write}), c.expected);
            }
        }
    }
}

const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";

TEST(jsmin_blocks, comments_split_by_a_refill) {
    expect_at_every_split({
        {"a/* c * / **/b", {"\na b", ""}},
        {"a /*/ x */\n b", {"\na\nb", ""}},
        {"a// c\r\nb", {"\na\nb", ""}},
        {"a // c\rb", {"\na\nb", ""}},
        {"f(x) // end", {"\nf(x)", ""}},
        {"x = a // c\n+b", {"\nx=a\n+b", ""}},
        // The "a" still waits in A when the comment runs out.
        {"a/* x", {"\n", "Unterminated comment."}},
    });
}

TEST(jsmin_blocks, literals_split_by_a_refill) {
    expect_at_every_split({
        {"s = 'x\\'\ty' ;", {"\ns='x\\' y';", ""}},
        {"s = \"a\rb\" + c", {"\ns=\"a\nb\"+c", ""}},
        {"t = `a\n  b${c}`", {"\nt=`a\n  b${c}`", ""}},
        {"s = '" + long_name + "  " + long_name + "'", {"\ns='" + long_name + "  " + long_name + "'", ""}},
        {"r = /[/]\\//g;", {"\nr=/[/]\\//g;", ""}},
        {"f(/a b/, /[\\]]/)", {"\nf(/a b/,/[\\]]/)", ""}},
        {"s = 'abc", {"\ns='abc", "Unterminated string literal."}},
        {"s = 'a\\", {"\ns='a\\", "Unterminated string literal."}},
        {"x = /[ab", {"\nx=/[ab", "Unterminated set in Regular Expression literal."}},
        {"x = /ab//", {"\nx=/ab", "Unterminated set in Regular Expression literal."}},
        {"x = /ab", {"\nx=/ab", "Unterminated Regular Expression literal."}},
    });
}

TEST(jsmin_blocks, byte_order_mark_split_by_a_refill) {
    expect_at_every_split({
        {"\xEF\xBB\xBFvar a", {"\nvar a", ""}},
        {"\xEF\xBB\xBF'a'", {"'a'", ""}},
        {"\xEF\xBB", {"", ""}},
        {"\xEFxy z", {"\nz", ""}},
    });
}

TEST(jsmin_blocks, long_runs_split_by_a_refill) {
    // Runs longer than one scan window and than one short copy.
    expect_at_every_split({
        {"x = " + long_name + " + 1", {"\nx=" + long_name + "+1", ""}},
        {long_name + "." + long_name + "(" + long_name + ")",
         {"\n" + long_name + "." + long_name + "(" + long_name + ")", ""}},
        {"a" + std::string(70, ' ') + "b", {"\na b", ""}},
        {"a" + std::string(40, ' ') + "\n" + std::string(40, '\t') + "b", {"\na\nb", ""}},
        {"}" + std::string(50, ' ') + "x", {"}x", ""}},
        {"}" + std::string(50, ' ') + "\r" + std::string(20, ' ') + "x", {"}\nx", ""}},
        {";" + std::string(45, '\n') + "(y)", {";(y)", ""}},
    });
}

TEST(jsmin_blocks, operators_across_white_split_by_a_refill) {
    expect_at_every_split({
        {"a +  \n  +b", {"\na+\n+b", ""}},
        {"a * \n -b", {"\na* -b", ""}},
        {"a *\n\n-b", {"\na*\n-b", ""}},
        {"a -   -b", {"\na- -b", ""}},
        {"a / \t /r/", {"\na/ /r/", ""}},
        {"a+++b", {"\na+++b", ""}},
    });
}

// Sets body between two long names and a long tail, so that the turns
// between its tokens are taken a whole 64-byte span at a time wherever no
// refill falls close enough to stop that.
block_case in_a_span(const std::string& body, const std::string& minified) {
    const std::string tail = " " + long_name + " " + long_name;
    return {long_name + " " + body + tail, {"\n" + long_name + " " + minified + tail, ""}};
}

TEST(jsmin_blocks, white_between_tokens_of_a_span_split_by_a_refill) {
    // Guards the gaps a span turn works out from its masks: the space
    // between identifiers, the kept newlines, the operator space with the
    // run's last white byte, and tokens longer than one sixteen-byte copy.
    expect_at_every_split({
        in_a_span("p \t\x01 q  r", "p q r"),
        in_a_span("a = b + +c - -d * -e", "a=b+ +c- -d* -e"),
        in_a_span("x\n  +y\n}\n z * \n+w\r\n(v) u", "x\n+y}\nz*\n+w\n(v)u"),
        in_a_span("k +\n +j ) \n\x0b !i", "k+\n+j)\n!i"),
        in_a_span(long_name + "  " + long_name + "\n" + long_name, long_name + " " + long_name + "\n" + long_name),
        in_a_span("m = n / o + 'str' + p", "m=n/o+'str'+p"),
    });
}

TEST(jsmin_blocks, literals_and_comments_inside_a_span_split_by_a_refill) {
    // Guards the literals and comments a span turn takes in: a literal's
    // white, slashes and other quotes are its own, a comment stands for one
    // space or newline, and whatever the span cannot take stops it: an
    // escape, or a tab that get turns into a space inside a literal too.
    expect_at_every_split({
        in_a_span("f( 'a b' , \"it's / \" ) g", "f('a b',\"it's / \")g"),
        in_a_span("s = `x\ny` + '' ; t", "s=`x\ny`+'';t"),
        in_a_span("a/*x\ny*/b c /**/ d", "a b c d"),
        in_a_span("p + /* q */ +r //s 't\n  u", "p+ +r\nu"),
        in_a_span("v //w\r\n(x) y * /**/+z", "v\n(x)y* +z"),
        in_a_span("e = /*/ f */ g /*\"*/ h", "e=g h"),
        in_a_span("i = 'j\\'k' + 'l\tm' ; n", "i='j\\'k'+'l m';n"),
    });
}

// ---- the wide scans against the byte-by-byte ones ----

#if defined(__SSE2__)

// A buffer with room past its end for the wide scans to look at.
std::vector<char8_t> random_buffer(std::mt19937& random, std::size_t size) {
    static const std::string alphabet = std::string("ab_$\\/'\"` \t\n\r\x01\x00\x7f\x80\xff+*;{}", 24);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> run(1, 40);
    std::vector<char8_t> bytes;
    while (bytes.size() < size) {
        const char8_t c = static_cast<char8_t>(alphabet[pick(random)]);
        for (int n = run(random); n > 0 && bytes.size() < size; --n) bytes.push_back(c);
    }
    bytes.resize(size + 64, u8'a');
    return bytes;
}

TEST(jsmin_scan, wide_scans_agree_with_byte_by_byte_scans) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        const std::vector<char8_t> buffer = random_buffer(random, 300);
        const char8_t* const base = buffer.data();
        for (std::size_t from = 0; from < 300; ++from) {
            for (const std::size_t end : {from, from + 1, from + 15, from + 16, from + 17, std::size_t{300}}) {
                if (end > 300) continue;
                SCOPED_TRACE(std::to_string(round) + " from " + std::to_string(from) + " to " + std::to_string(end));
                EXPECT_EQ(jsmin_scan::plain_run_wide(base + from, base + end),
                          jsmin_scan::plain_run_bytewise(base + from, base + end));
                const jsmin_scan::white_run wide = jsmin_scan::white_run_wide(base + from, base + end);
                const jsmin_scan::white_run bytewise = jsmin_scan::white_run_bytewise(base + from, base + end);
                EXPECT_EQ(wide.length, bytewise.length);
                EXPECT_EQ(wide.line_end, bytewise.line_end);
                for (const int quote : {'\'', '"', '`'})
                    EXPECT_EQ(jsmin_scan::quoted_run_wide(base + from, base + end, quote),
                              jsmin_scan::quoted_run_bytewise(base + from, base + end, quote));
            }
            const jsmin_scan::window_bits wide = jsmin_scan::window_bits_wide(base + from);
            const jsmin_scan::window_bits bytewise = jsmin_scan::window_bits_bytewise(base + from);
            EXPECT_EQ(wide.white, bytewise.white);
            EXPECT_EQ(wide.not_plain, bytewise.not_plain);
            if (HasFailure()) return;
        }
    }
}

TEST(jsmin_scan, span_masks_agree_with_byte_by_byte_masks) {
    std::mt19937 random(12);
    for (int round = 0; round < 200; ++round) {
        const std::vector<char8_t> buffer = random_buffer(random, 300);
        for (std::size_t from = 0; from + jsmin_scan::span <= 300; ++from) {
            const jsmin_scan::span_bits wide = jsmin_scan::span_bits_wide(buffer.data() + from);
            const jsmin_scan::span_bits bytewise = jsmin_scan::span_bits_bytewise(buffer.data() + from);
            ASSERT_EQ(wide.white, bytewise.white) << round << " from " << from;
            ASSERT_EQ(wide.line_end, bytewise.line_end) << round << " from " << from;
            ASSERT_EQ(wide.special, bytewise.special) << round << " from " << from;
            ASSERT_EQ(wide.breaks, bytewise.breaks) << round << " from " << from;
#if defined(JSMIN_SCAN_AVX2)
            if (!kel_has_avx2) continue;
            const jsmin_scan::span_bits avx2 = jsmin_scan::span_bits_avx2(buffer.data() + from);
            ASSERT_EQ(avx2.white, bytewise.white) << round << " from " << from;
            ASSERT_EQ(avx2.line_end, bytewise.line_end) << round << " from " << from;
            ASSERT_EQ(avx2.special, bytewise.special) << round << " from " << from;
            ASSERT_EQ(avx2.breaks, bytewise.breaks) << round << " from " << from;
#endif
        }
    }
}

#endif

}  // namespace
