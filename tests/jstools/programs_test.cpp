// minify-js and bundle-js run as programs: their output files, standard
// streams and exit statuses.
#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path bundle_js_program = BUNDLE_JS_PROGRAM;

// What a run shows on its standard streams, compared in one assertion.
struct outcome {
    std::string out;
    std::string err;
    int status = 0;
    bool operator==(const outcome&) const = default;
};

void PrintTo(const outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", stdout " << testing::PrintToString(o.out) << ", stderr "
        << testing::PrintToString(o.err);
}

outcome run(const fs::path& program, const std::vector<std::string>& args, const scratch_dir& dir) {
    const program_result r = run_program(program, args, dir.path());
    return {r.out, r.err, r.status};
}

std::vector<std::string> directory_contents(const scratch_dir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        names.push_back(fs::relative(entry.path(), dir.path()).string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- bundle-js ----

TEST(bundle_js_program, wrong_argument_count_prints_usage_and_touches_nothing) {
    const std::string usage = "usage: " + bundle_js_program.string() + " bundle.js source_directory/ .js\n";
    const std::vector<std::vector<std::string>> table = {
        {}, {"out/b.js"}, {"out/b.js", "src/"}, {"out/b.js", "src/", ".js", "extra"}};
    for (const std::vector<std::string>& args : table) {
        SCOPED_TRACE(args.size());
        const scratch_dir dir;
        dir.write("src/a.js", "a");
        EXPECT_EQ(run(bundle_js_program, args, dir), (outcome{usage, "", 1}));
        EXPECT_EQ(directory_contents(dir), (std::vector<std::string>{"src", "src/a.js"}));
    }
}

TEST(bundle_js_program, bundles_matching_files_in_byte_order_with_headers) {
    const scratch_dir dir;
    dir.write("src/a.js", "var a = 1;\n");
    dir.write("src/B.js", "B();\n");
    dir.write("src/a.min.js", "m\xff");  // no newline at the end, and a byte 0xFF
    dir.write("src/.js", "dot\n");
    dir.write("src/x.JS", "no");
    dir.write("src/x.js.map", "no");
    dir.write("src/readme", "no");
    dir.write("src/sub/c.js", "not recursed into");
    EXPECT_EQ(run(bundle_js_program, {"out/site/bundle.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file .js\n"
                       "[jsbundle] bundling file B.js\n"
                       "[jsbundle] bundling file a.js\n"
                       "[jsbundle] bundling file a.min.js\n",
                       0}));
    EXPECT_EQ(read_file(dir / "out/site/bundle.js"),
              "\n/* src/.js */\ndot\n"
              "\n/* src/B.js */\nB();\n"
              "\n/* src/a.js */\nvar a = 1;\n"
              "\n/* src/a.min.js */\nm\xff");
}

TEST(bundle_js_program, directory_without_matching_files_gives_an_empty_bundle) {
    const scratch_dir dir;
    dir.write("src/a.css", "a{}");
    dir.write("bundle.js", "old bundle");
    EXPECT_EQ(run(bundle_js_program, {"./bundle.js", "src/", ".js"}, dir), (outcome{"", "", 0}));
    EXPECT_EQ(read_file(dir / "bundle.js"), "");
}

TEST(bundle_js_program, missing_source_directory_fails_leaving_an_empty_bundle) {
    const scratch_dir dir;
    EXPECT_EQ(run(bundle_js_program, {"out/b.js", "missing/", ".js"}, dir),
              (outcome{"", "[jsbundle] bundle_js: cannot list missing/: No such file or directory\n", 1}));
    EXPECT_EQ(read_file(dir / "out/b.js"), "");
}

TEST(bundle_js_program, bundle_that_cannot_be_created_fails) {
    const scratch_dir dir;
    dir.write("src/a.js", "a");
    dir.write("file", "x");
    EXPECT_EQ(run(bundle_js_program, {"file/b.js", "src/", ".js"}, dir),
              (outcome{"", "[jsbundle] bundle_js: cannot create file/b.js: Not a directory\n", 1}));
    // A name without "/": the path utility explains on standard output why it created no directory.
    EXPECT_EQ(run(bundle_js_program, {"src", "src/", ".js"}, dir),
              (outcome{"[fopenmkdir] filename contains no slash.\n",
                       "[jsbundle] bundle_js: cannot create src: Is a directory\n", 1}));
}

TEST(bundle_js_program, entry_that_cannot_be_opened_is_left_out_and_the_run_fails) {
    const scratch_dir dir;
    dir.write("src/a.js", "a\n");
    fs::create_symlink("nowhere.js", dir / "src/b.js");
    dir.write("src/c.js", "c\n");
    EXPECT_EQ(run(bundle_js_program, {"b.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n"
                       "[jsbundle] bundling file b.js\n"
                       "[jsbundle] bundle_js: cannot open src/b.js: No such file or directory; left out\n"
                       "[jsbundle] bundling file c.js\n",
                       1}));
    EXPECT_EQ(read_file(dir / "b.js"), "\n/* src/a.js */\na\n\n/* src/c.js */\nc\n");
}

TEST(bundle_js_program, directory_without_trailing_slash_runs_names_together) {
    const scratch_dir dir;
    dir.write("src/a.js", "inside\n");
    dir.write("src/b.js", "inside\n");
    dir.write("srca.js", "beside\n");
    EXPECT_EQ(run(bundle_js_program, {"out/b.js", "src", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n"
                       "[jsbundle] bundling file b.js\n"
                       "[jsbundle] bundle_js: cannot open srcb.js: No such file or directory; left out\n",
                       1}));
    EXPECT_EQ(read_file(dir / "out/b.js"), "\n/* srca.js */\nbeside\n");
}

TEST(bundle_js_program, part_path_longer_than254_characters_is_left_out) {
    const scratch_dir dir;
    const std::string fits = std::string(247, 'a') + ".js";       // src/ + 250 = 254 characters
    const std::string too_long = std::string(248, 'b') + ".js";   // src/ + 251 = 255 characters
    dir.write("src/" + fits, "fits\n");
    dir.write("src/" + too_long, "too long\n");
    EXPECT_EQ(run(bundle_js_program, {"b.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file " + fits + "\n"
                       "[jsbundle] bundling file " + too_long + "\n"
                       "[jsbundle] bundle_js: part path src/" + too_long +
                           " is longer than 254 characters; left out\n",
                       1}));
    EXPECT_EQ(read_file(dir / "b.js"), "\n/* src/" + fits + " */\nfits\n");
}

TEST(bundle_js_program, bundle_inside_the_source_directory_is_not_read_into_itself) {
    // Guards against the bundle copying its own growing content.
    const scratch_dir dir;
    dir.write("src/a.js", "a\n");
    dir.write("src/all.js", "old bundle\n");
    dir.write("src/z.js", "z\n");
    EXPECT_EQ(run(bundle_js_program, {"src/all.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n"
                       "[jsbundle] bundle_js: leaving out src/all.js: it is the bundle being written\n"
                       "[jsbundle] bundling file z.js\n",
                       0}));
    EXPECT_EQ(read_file(dir / "src/all.js"), "\n/* src/a.js */\na\n\n/* src/z.js */\nz\n");
}

TEST(bundle_js_program, bundle_reached_through_a_run_together_part_path_is_not_read_into_itself) {
    // Guards against comparing names instead of the file that would be read.
    const scratch_dir dir;
    dir.write("src/a.js", "a\n");
    dir.write("src/b.js", "b\n");
    dir.write("srca.js", "beside\n");
    EXPECT_EQ(run(bundle_js_program, {"srcb.js", "src", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n"
                       "[jsbundle] bundle_js: leaving out srcb.js: it is the bundle being written\n",
                       0}));
    EXPECT_EQ(read_file(dir / "srcb.js"), "\n/* srca.js */\nbeside\n");
}

TEST(bundle_js_program, subdirectory_named_like_a_file_gets_a_header_and_fails_to_read) {
    const scratch_dir dir;
    fs::create_directories(dir / "src/lib.js");
    dir.write("src/z.js", "z\n");
    EXPECT_EQ(run(bundle_js_program, {"b.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file lib.js\n"
                       "[jsbundle] bundle_js: could not read src/lib.js: Is a directory\n"
                       "[jsbundle] bundling file z.js\n",
                       1}));
    EXPECT_EQ(read_file(dir / "b.js"), "\n/* src/lib.js */\n\n/* src/z.js */\nz\n");
}

// Bytes that a large part is made of: every value, in a pattern that
// shifts, so that a block copied twice or left out shows.
std::string large_part(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4096 + static_cast<std::size_t>(seed)) & 0xFF);
    return bytes;
}

TEST(bundle_js_program, large_parts_are_copied_whole_beside_small_ones) {
    // Guards the copy of parts larger than the write buffer: their bytes,
    // their place after their header and before the next one.
    const scratch_dir dir;
    const std::string a = large_part(3 * 1024 * 1024 + 17, 1);
    const std::string c = large_part(65536, 2);
    const std::string e = large_part(65535, 3);
    dir.write("src/a.js", a);
    dir.write("src/b.js", "small\n");
    dir.write("src/c.js", c);
    dir.write("src/d.js", "");
    dir.write("src/e.js", e);
    EXPECT_EQ(run(bundle_js_program, {"out/bundle.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n[jsbundle] bundling file b.js\n"
                       "[jsbundle] bundling file c.js\n[jsbundle] bundling file d.js\n"
                       "[jsbundle] bundling file e.js\n",
                       0}));
    EXPECT_EQ(read_file(dir / "out/bundle.js"), "\n/* src/a.js */\n" + a + "\n/* src/b.js */\nsmall\n\n/* src/c.js */\n" + c +
                                                    "\n/* src/d.js */\n\n/* src/e.js */\n" + e);
}

TEST(bundle_js_program, large_part_to_a_device_that_is_full_fails) {
    // Guards against a write error in the middle of a large part going
    // unreported; it comes after the progress lines.
    const scratch_dir dir;
    dir.write("src/a.js", large_part(1024 * 1024, 4));
    dir.write("src/b.js", "b\n");
    EXPECT_EQ(run(bundle_js_program, {"/dev/full", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n[jsbundle] bundling file b.js\n"
                       "[jsbundle] bundle_js: could not write /dev/full: No space left on device\n",
                       1}));
}

TEST(bundle_js_program, thousands_of_progress_lines_keep_their_order_with_failures) {
    // Guards against the progress lines, which are written in blocks, being
    // reordered against the failure messages between them.
    const scratch_dir dir;
    std::string err;
    std::string bundle;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part-%04d-with-a-longer-name.js", i);
        err += std::string("[jsbundle] bundling file ") + name + "\n";
        if (i % 1000 == 500) {
            fs::create_directories(dir / "src");
            fs::create_symlink("nowhere", dir / "src" / name);
            err += std::string("[jsbundle] bundle_js: cannot open src/") + name + ": No such file or directory; left out\n";
            continue;
        }
        dir.write(std::string("src/") + name, std::to_string(i) + "\n");
        bundle += std::string("\n/* src/") + name + " */\n" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(run(bundle_js_program, {"bundle.js", "src/", ".js"}, dir), (outcome{"", err, 1}));
    EXPECT_EQ(read_file(dir / "bundle.js"), bundle);
}

TEST(bundle_js_program, link_to_the_bundle_is_not_read_into_it) {
    // Guards the check against the bundle, made on the opened part: a link
    // to the bundle is the bundle.
    const scratch_dir dir;
    dir.write("src/a.js", "a\n");
    dir.write("src/all.js", "old\n");
    fs::create_symlink("all.js", dir / "src/link.js");
    EXPECT_EQ(run(bundle_js_program, {"src/all.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n"
                       "[jsbundle] bundle_js: leaving out src/all.js: it is the bundle being written\n"
                       "[jsbundle] bundle_js: leaving out src/link.js: it is the bundle being written\n",
                       0}));
    EXPECT_EQ(read_file(dir / "src/all.js"), "\n/* src/a.js */\na\n");
}

// Every file and link under the directory with its bytes or its target, so
// that a run that touched anything shows.
std::map<std::string, std::string> tree_snapshot(const scratch_dir& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        if (entry.is_symlink())
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            tree[name] = "file " + read_file(entry.path());
        else
            tree[name] = "directory";
    }
    return tree;
}

TEST(bundle_js_program, bundle_that_is_a_source_under_another_name_is_refused_before_anything_is_emptied) {
    // Guards against opening the bundle, which empties it, when the file is
    // one of the sources: reached through a link the bundle path is, or a
    // hard link of a source, or of the bundle under another name.
    struct refusal_case {
        std::string name;
        std::function<void(const scratch_dir&)> prepare;
        std::string bundle;
        std::string refused_source;
    };
    const std::vector<refusal_case> table = {
        {"bundle path a link to a source", [](const scratch_dir& dir) { fs::create_symlink("1.js", dir / "js/zz.bundle"); },
         "js/zz.bundle", "js/1.js"},
        {"matching bundle path a link to a source",
         [](const scratch_dir& dir) { fs::create_symlink("2.js", dir / "js/zz.js"); }, "js/zz.js", "js/2.js"},
        {"bundle path outside a link to a source",
         [](const scratch_dir& dir) {
             fs::create_directories(dir / "out");
             fs::create_symlink("../js/2.js", dir / "out/b.js");
         },
         "out/b.js", "js/2.js"},
        {"bundle path a hard link of a source",
         [](const scratch_dir& dir) { fs::create_hard_link(dir / "js/1.js", dir / "js/zz.bundle"); }, "js/zz.bundle",
         "js/1.js"},
        {"bundle outside a hard link of a source",
         [](const scratch_dir& dir) {
             fs::create_directories(dir / "out");
             fs::create_hard_link(dir / "js/2.js", dir / "out/b.js");
         },
         "out/b.js", "js/2.js"},
        {"bundle at its own name with a hard link under another",
         [](const scratch_dir& dir) {
             dir.write("js/all.js", "old bundle\n");
             fs::create_hard_link(dir / "js/all.js", dir / "js/copy.js");
         },
         "js/all.js", "js/copy.js"},
        {"bundle path and a source both links to one file",
         [](const scratch_dir& dir) {
             dir.write("lib/x.js", "shared\n");
             fs::create_symlink("../lib/x.js", dir / "js/0.js");
             fs::create_symlink("../lib/x.js", dir / "js/zz.js");
         },
         "js/zz.js", "js/0.js"},
    };
    for (const refusal_case& c : table) {
        SCOPED_TRACE(c.name);
        const scratch_dir dir;
        dir.write("js/1.js", "var one = 1;\n");
        dir.write("js/2.js", "var two = 2;\n");
        c.prepare(dir);
        const std::map<std::string, std::string> before = tree_snapshot(dir);
        EXPECT_EQ(run(bundle_js_program, {c.bundle, "js/", ".js"}, dir),
                  (outcome{"",
                           "[jsbundle] bundle_js: refusing to write " + c.bundle + ": it is the source file " +
                               c.refused_source + "\n",
                           1}));
        EXPECT_EQ(tree_snapshot(dir), before);
    }
}

TEST(bundle_js_program, bundle_at_its_own_name_in_its_directory_is_rebuilt_however_spelled) {
    // Guards the own entry against the refusal of other names: the same
    // name in the same directory, told by the directory's identity and not
    // by how the two arguments spell it. The first run creates the bundle
    // before the listing finds it, the second finds it there already.
    struct spelling {
        std::string cwd;
        std::string bundle;
        std::string source_dir;
    };
    const std::vector<spelling> table = {
        {".", "js/all.js", "js/"},
        {".", "./js/all.js", "js//"},
        {".", "js/all.js", "via/"},
        {"js", "all.js", "./"},
        {"js", "../via/all.js", "../js/"},
    };
    for (const spelling& c : table) {
        SCOPED_TRACE(c.bundle + " from " + c.source_dir + " in " + c.cwd);
        const scratch_dir dir;
        dir.write("js/a.js", "a\n");
        dir.write("js/z.js", "z\n");
        fs::create_directory_symlink("js", dir / "via");
        const std::string own = c.source_dir + "all.js";
        const std::string expected = "\n/* " + c.source_dir + "a.js */\na\n\n/* " + c.source_dir + "z.js */\nz\n";
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            const program_result r = run_program(bundle_js_program, {c.bundle, c.source_dir, ".js"}, dir / c.cwd);
            EXPECT_EQ((outcome{r.out, r.err, r.status}),
                      (outcome{"",
                               "[jsbundle] bundling file a.js\n[jsbundle] bundle_js: leaving out " + own +
                                   ": it is the bundle being written\n[jsbundle] bundling file z.js\n",
                               0}));
            EXPECT_EQ(read_file(dir / "js/all.js"), expected);
        }
    }
}

TEST(bundle_js_program, existing_bundle_is_still_emptied_when_the_directory_cannot_be_listed) {
    // Guards the order kept for everything but a refusal: the bundle is
    // opened, and so emptied, before the listing fails.
    const scratch_dir dir;
    dir.write("out/b.js", "old bundle\n");
    EXPECT_EQ(run(bundle_js_program, {"out/b.js", "missing/", ".js"}, dir),
              (outcome{"", "[jsbundle] bundle_js: cannot list missing/: No such file or directory\n", 1}));
    EXPECT_EQ(read_file(dir / "out/b.js"), "");
}

TEST(bundle_js_program, write_error_on_the_bundle_fails) {
    const scratch_dir dir;
    dir.write("src/a.js", "a\n");
    EXPECT_EQ(run(bundle_js_program, {"/dev/full", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n"
                       "[jsbundle] bundle_js: could not write /dev/full: No space left on device\n",
                       1}));
}

}  // namespace
