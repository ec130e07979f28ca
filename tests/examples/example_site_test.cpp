// Builds the example site the way examples/build-site.sh does and checks
// what a visitor would see, so that the README's quick start stays true; then
// runs the script itself and checks what it leaves in the site's folder.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

// Matches may overlap, since the search resumes one byte after the last hit: "aa" is counted twice
// in "aaa".
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The three tools run once for the whole suite, and each test only reads the folders and results
// they left. A test that changed them would affect the ones after it.
class example_site : public testing::Test {
protected:
    static void SetUpTestSuite() {
        out_ = new scratch_dir;
        work_ = new scratch_dir;
        const std::string out = out_->path().string() + "/";
        const std::string bundle = (*work_ / "site.js").string();
        // The bundler must run before the minifier, which reads the bundle it wrote. All three run
        // from the site's folder, so the relative "js/" is what appears in the bundle's header
        // comments. Nothing is asserted here; the tests check the stored statuses.
        composed_ = run_program(KEL_COMPOSE_DIR, {"./", out}, KEL_EXAMPLE_SITE);
        bundled_ = run_program(KEL_BUNDLE_JS, {bundle, "js/", ".js"}, KEL_EXAMPLE_SITE);
        minified_ = run_program(KEL_MINIFY_JS, {bundle, out + "site.min.js"}, KEL_EXAMPLE_SITE);
    }
    static void TearDownTestSuite() {
        delete out_;
        delete work_;
    }

    static std::string page(const char* name) { return read_file(*out_ / name); }

    // Pointers, so that the folders exist only between suite set-up and tear-down, not for the
    // life of the program.
    static inline scratch_dir* out_ = nullptr;
    static inline scratch_dir* work_ = nullptr;  // the bundle, which is no part of the site
    static inline program_result composed_, bundled_, minified_;
};

TEST_F(example_site, every_page_composes_without_a_notice) {
    EXPECT_EQ(composed_.status, 0);
    EXPECT_EQ(count_of(composed_.err, " SUCCESS!\n"), 3) << composed_.err;
    // Three success reports and three line ends in all leave no room for any other line.
    EXPECT_EQ(count_of(composed_.err, "\n"), 3) << "nothing but the page reports: " << composed_.err;
    for (const char* name : {"index.html", "about.html", "blog.html"}) {
        const std::string html = page(name);
        EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n")) << name;
        // The two offsets agree only while the first "Kelmora " is the site's own name; a notice
        // ahead of it would give the left side a smaller one.
        EXPECT_EQ(html.find("Kelmora "), html.find("Kelmora example")) << name << " holds a notice:\n" << html;
        EXPECT_EQ(html.find("KEL_"), std::string::npos) << name;
    }
}

TEST_F(example_site, navigation_marks_the_current_page_only) {
    for (const char* name : {"index", "about", "blog"}) {
        const std::string html = page((std::string(name) + ".html").c_str());
        EXPECT_EQ(count_of(html, "<li class=\"current\">"), 1) << name;
        EXPECT_EQ(count_of(html, "<li class=\"other\">"), 2) << name;
        // The counts alone would pass with the wrong entry marked, so the marked one must also
        // link to this very page.
        EXPECT_NE(html.find("<li class=\"current\"><a href=\"" + std::string(name) + ".html\">"), std::string::npos)
            << name;
    }
}

TEST_F(example_site, pages_show_their_own_values) {
    EXPECT_NE(page("about.html").find("<title>About this site - Kelmora example</title>"), std::string::npos);
    EXPECT_NE(page("blog.html").find("<p class=\"excerpt\">Templates that compose in one pass, char...</p>"),
              std::string::npos);
    // The number depends on the order in which the run reached the pages, so any of the three is
    // accepted.
    const std::regex counter("Page [123] of this run");
    for (const char* name : {"index.html", "about.html", "blog.html"})
        EXPECT_TRUE(std::regex_search(page(name), counter)) << name;
}

TEST_F(example_site, scripts_are_bundled_and_minified) {
    EXPECT_EQ(bundled_.status, 0) << bundled_.err;
    EXPECT_EQ(minified_.status, 0) << minified_.err;
    const std::string bundle = read_file(*work_ / "site.js");
    const std::string minified = read_file(*out_ / "site.min.js");
    EXPECT_TRUE(bundle.starts_with("\n/* js/10-words.js */\n")) << bundle.substr(0, 40);
    EXPECT_LT(bundle.find("/* js/10-words.js */"), bundle.find("/* js/20-page.js */"));
    // Whole-number form of "less than two thirds": a bundle of 3000 bytes needs a result of at
    // most 1999.
    EXPECT_LT(minified.size() * 3, bundle.size() * 2) << "minifying should take away a third or more";
    // The apostrophe inside the character class opens no string, and the expression must come
    // through unchanged.
    EXPECT_NE(minified.find("text.match(/[A-Za-z0-9]+(?:['-][A-Za-z0-9]+)*/g)"), std::string::npos) << minified;
    // This searches the raw text, so a string holding two slashes in a site script would fail it
    // too.
    EXPECT_EQ(minified.find("//"), std::string::npos) << "no comment is left";
}

// The folder that build-site.sh fills is what a web server serves: the pages,
// the script and the style sheet, and nothing made on the way to them.
TEST(example_site_script, leaves_only_what_a_web_server_serves) {
    scratch_dir bin;
    // Links gather the programs in one folder, because the script is given a single
    // KELMORA_BIN_DIR.
    for (const std::filesystem::path program : {KEL_COMPOSE_DIR, KEL_BUNDLE_JS, KEL_MINIFY_JS})
        std::filesystem::create_symlink(program, bin / program.filename().string());
    scratch_dir out;
    const std::string site = (out / "site").string();
    const program_result r = run_program(
        "/usr/bin/env", {"KELMORA_BIN_DIR=" + bin.path().string(), "bash", KEL_BUILD_SITE, site}, out.path());
    // Stops here on failure, since walking a site folder that was never made would throw.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("FAILURE!!!"), std::string::npos) << r.err;

    std::vector<std::string> served;
    // Folders are listed as well as files, so even an empty leftover folder fails the comparison.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site))
        served.push_back(std::filesystem::relative(entry.path(), site).string());
    // Directory iteration has no fixed order; the expected list must therefore stay sorted.
    std::sort(served.begin(), served.end());
    const std::vector<std::string> expected = {"about.html", "blog.html", "index.html", "site.min.js", "style.css"};
    EXPECT_EQ(served, expected);
    EXPECT_FALSE(read_file(out / "site/site.min.js").empty());
}

}  // namespace
