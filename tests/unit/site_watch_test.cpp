// A watched site stays what a fresh run composes: generated sites, generated
// sequences of edits, and after every edit the watched pages compared with
// those of a fresh compose-dir into an empty directory.
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "site_watch.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // The iterator would throw on a missing directory. An empty map lets the comparison report the
    // missing pages by name instead.
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename()] = read_file(entry.path());
    return files;
}

// A site whose pages lean on all a watch must follow: parts along a search
// path of two directories, the later one shadowing the earlier, variables
// set by one page and read by the pages after it, a counter carried from
// page to page, a part that some pages include.
class generated_site {
public:
    // The seed fixes the parts, the pages and the later choices of edit(). With 12 pages the site
    // starts as p0.kel to p11.kel, and parts-b holds nothing until an edit shadows a part.
    generated_site(unsigned seed, int pages) : random_(seed) {
        for (const char* part : {"head", "nav", "footer", "sidebar"}) write_part("parts-a/", part);
        for (int i = 0; i < pages; ++i) write_page(next_page_++);
    }

    const scratch_dir& dir() const { return dir_; }
    std::string src() const { return (dir_ / "src/").string(); }

    // One edit; the paths it touched, as a directory watch names them.
    std::vector<std::string> edit(bool& listing_changed) {
        listing_changed = false;
        const std::vector<std::string> pages = templates();
        switch (pick(pages.empty() ? 3 : 8)) {
        case 0: return {write_part("parts-a/", part_name())};
        case 1: return {shadow_or_unshadow(part_name())};
        case 2: listing_changed = true; return {write_page(next_page_++)};
        case 3: return {write_page_named(pages[pick(pages.size())], false)};
        case 4: listing_changed = true; return save_by_rename(pages[pick(pages.size())]);
        case 5: {
            listing_changed = true;
            const std::string gone = pages[pick(pages.size())];
            fs::remove(dir_ / "src" / gone);
            return {src() + gone};
        }
        case 6: {
            listing_changed = true;
            const std::string from = pages[pick(pages.size())];
            const std::string to = "q" + std::to_string(next_page_++) + ".kel";
            fs::rename(dir_ / "src" / from, dir_ / "src" / to);
            return {src() + from, src() + to};
        }
        default: return {write_page_named(pages[pick(pages.size())], true)};
        }
    }

    // One operation on folders or links, as editors, version control and
    // build steps make them; the paths it touched, as the watch reports
    // them: a folder replaced or made again is its own path.
    std::vector<std::string> file_operation(bool& listing_changed) {
        listing_changed = false;
        switch (pick(8)) {
        case 0: return replace_by_rename(pick(2) == 0 ? "parts-a" : "parts-b");
        case 1: return remove_and_copy_back(pick(2) == 0 ? "parts-a" : "parts-b");
        case 2: listing_changed = true; return fs::exists(dir_ / "src") ? replace_by_rename("src") : restore_src();
        case 3: listing_changed = true; return fs::exists(dir_ / "src") ? remove_and_copy_back("src") : restore_src();
        case 4: return link_part(part_name());
        case 5: return link_template();
        case 6: return edit_link_target();
        default: listing_changed = true; return fs::exists(dir_ / "src") ? move_src_away() : restore_src();
        }
    }

    // Every template, none when the source directory is gone.
    std::vector<std::string> templates() const {
        std::vector<std::string> names;
        if (!fs::exists(dir_ / "src")) return names;
        for (const auto& entry : fs::directory_iterator(dir_ / "src")) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }

private:
    // The bounds are inclusive, so pick(4) gives 0 to 3. The count must be at least 1, because 0 -
    // 1 wraps round to the largest size.
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

    std::string part_name() {
        static const char* const names[] = {"head", "nav", "footer", "sidebar"};
        return names[pick(4)];
    }

    std::string part_text(const std::string& part) {
        // With only three variants a rewrite can produce the text that was there before, so edits
        // that change nothing occur too.
        const std::string variant = std::to_string(pick(3));
        // One form of the head bumps the counter and the other does not, so rewriting this part
        // can shift the number shown on later pages. Both forms include nav, which makes a change
        // to nav reach pages through two levels of includes.
        if (part == "head")
            return pick(2) == 0 ? "<@?s one 1@><@?r+ count one@>[head " + variant + " #<@?g count@>]<@?i nav@>\n"
                                : "[head " + variant + " of <@?g page@>]<@?i nav@>\n";
        if (part == "nav") return "nav " + variant + " at <@?g page@>, last <@?g last@>\n";
        if (part == "footer") return "footer " + variant + ": <@?g shared@>\n";
        return "sidebar " + variant + "\n";
    }

    // A file written through a link changes in the target's directory.
    std::string written_path(const fs::path& file) const {
        return fs::is_symlink(file) ? fs::canonical(file).string() : file.string();
    }

    std::string write_part(const std::string& directory, const std::string& part) {
        dir_.write(directory + part + ".kel", part_text(part));
        return written_path(dir_ / (directory + part + ".kel"));
    }

    static void copy_folder(const fs::path& from, const fs::path& to) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // cp -r folder folder.new && mv folder folder.old && mv folder.new folder,
    // then an edit in the moved-away folder, which changes no page.
    std::vector<std::string> replace_by_rename(const std::string& folder) {
        const fs::path at = dir_ / folder;
        if (!fs::exists(at)) fs::create_directory(at);
        copy_folder(at, dir_ / (folder + ".new"));
        fs::remove_all(dir_ / (folder + ".old"));
        fs::rename(at, dir_ / (folder + ".old"));
        fs::rename(dir_ / (folder + ".new"), at);
        write_file(dir_ / (folder + ".old") / "head.kel", "moved away\n");
        return {at.string()};
    }

    // rm -rf folder && cp -r backup folder, the backup a little different.
    std::vector<std::string> remove_and_copy_back(const std::string& folder) {
        const fs::path at = dir_ / folder;
        const fs::path backup = dir_ / (folder + ".bak");
        fs::remove_all(backup);
        if (fs::exists(at)) copy_folder(at, backup);
        fs::create_directories(backup);
        if (folder == "src")
            write_file(backup / ("p" + std::to_string(next_page_++) + ".kel"), page_text("copied back", false));
        else
            write_file(backup / (part_name() + ".kel"), "copied back " + part_text("sidebar"));
        fs::remove_all(at);
        copy_folder(backup, at);
        return {at.string()};
    }

    // mv src ../away: every page is left as it was.
    std::vector<std::string> move_src_away() {
        fs::remove_all(dir_ / "away");
        fs::rename(dir_ / "src", dir_ / "away");
        return {(dir_ / "src").string()};
    }

    std::vector<std::string> restore_src() {
        if (fs::exists(dir_ / "away"))
            fs::rename(dir_ / "away", dir_ / "src");
        else
            fs::create_directory(dir_ / "src");
        return {(dir_ / "src").string()};
    }

    // ln -s ../shared/part.kel parts-a/part.kel, the part moved there first.
    std::vector<std::string> link_part(const std::string& part) {
        const fs::path name = dir_ / ("parts-a/" + part + ".kel");
        if (!fs::exists(name) || fs::is_symlink(name)) return {write_part("parts-a/", part)};
        fs::create_directories(dir_ / "shared");
        fs::rename(name, dir_ / ("shared/" + part + ".kel"));
        fs::create_symlink("../shared/" + part + ".kel", name);
        return {name.string()};
    }

    // A template made a link to a file of another folder.
    std::vector<std::string> link_template() {
        const std::vector<std::string> pages = templates();
        if (pages.empty()) return {};
        const std::string page = pages[pick(pages.size())];
        const fs::path name = dir_ / "src" / page;
        if (fs::is_symlink(name)) return {write_page_named(page, false)};
        fs::create_directories(dir_ / "shared-pages");
        fs::rename(name, dir_ / "shared-pages" / page);
        fs::create_symlink("../shared-pages/" + page, name);
        return {name.string()};
    }

    // An edit of the file a part or a template links to.
    std::vector<std::string> edit_link_target() {
        std::vector<fs::path> targets;
        for (const char* folder : {"shared", "shared-pages"})
            if (fs::exists(dir_ / folder))
                for (const auto& entry : fs::directory_iterator(dir_ / folder)) targets.push_back(entry.path());
        if (targets.empty()) return {write_part("parts-a/", part_name())};
        std::ranges::sort(targets);
        const fs::path target = targets[pick(targets.size())];
        const std::string name = target.filename();
        if (target.parent_path().filename() == "shared")
            write_file(target, "linked " + part_text(name.substr(0, name.rfind('.'))));
        else
            write_file(target, page_text(name, pick(2) == 0));
        return {fs::canonical(target).string()};
    }

    // A part of the later directory of the search path hides the earlier one's.
    std::string shadow_or_unshadow(const std::string& part) {
        // Works as a toggle: a second call for the same part takes the shadow away again. The path
        // returned is the one in parts-b either way, even when the file has just been removed.
        const fs::path shadow = dir_ / ("parts-b/" + part + ".kel");
        if (fs::exists(shadow))
            fs::remove(shadow);
        else
            dir_.write("parts-b/" + part + ".kel", "shadowing " + part_text(part));
        return shadow.string();
    }

    std::string page_text(const std::string& name, bool new_shared) {
        const std::string parts = (dir_ / "parts-a/").string() + " " + (dir_ / "parts-b/").string();
        std::string text = "<@?s kel_include_path " + parts + "@><@?s page " + name + "@>";
        if (new_shared || pick(3) == 0) text += "<@?s shared value-" + std::to_string(pick(4)) + "@>";
        text += "<@?i head@>\nbefore: <@?g last@>, shared: <@?g shared@>\n";
        if (pick(3) == 0) text += "<@?s last " + name + "@>";
        // A string temporary that later pages read through its name, until
        // a page sets the note again and a sweep releases it.
        if (pick(3) == 0) text += "<@?s note ?\"note of " + name + "\"@>";
        text += "note: <@?g ?g note@>\n";
        if (pick(4) == 0) text += "<@?i sidebar@>";
        if (pick(5) == 0) text += "<@?i missing-part@>";
        return text + "\n<@?i footer@>";
    }

    std::string write_page(int number) { return write_page_named("p" + std::to_string(number) + ".kel", false); }

    std::string write_page_named(const std::string& name, bool new_shared) {
        dir_.write("src/" + name, page_text(name, new_shared));
        return fs::is_symlink(dir_ / "src" / name) ? written_path(dir_ / "src" / name) : src() + name;
    }

    // As an editor saves: the new text written beside, then renamed over.
    std::vector<std::string> save_by_rename(const std::string& name) {
        // The temporary file lies in src itself, so the watch is told of two paths there, and the
        // first no longer exists by the time it hears of them.
        dir_.write("src/.saving", page_text(name, false));
        fs::rename(dir_ / "src/.saving", dir_ / "src" / name);
        return {src() + ".saving", src() + name};
    }

    scratch_dir dir_;
    std::mt19937 random_;
    // Only grows, and each number goes to one new or renamed page, so the name of a deleted
    // template is not taken again.
    int next_page_ = 0;
};

struct watch_run {
    kel_page_tables tables;
    unsigned jobs;
    const char* name;
    // Shared tables: the table saved after so many steps, when given.
    std::size_t save_every = 0;
};

class watched_site : public testing::TestWithParam<watch_run> {};

// A watch of src/ into out/, as compose-dir --watch reads it.
kel_compose_options watch_of(const std::string& source, const std::string& destination, kel_page_tables tables,
                             unsigned jobs) {
    kel_compose_options options;
    options.source = source;
    options.destination = destination;
    options.tables = tables;
    options.jobs = jobs;
    options.watch = true;
    return options;
}

// Every page a fresh run writes is in the watched directory with the same
// bytes; the watched directory holds no other page but those of templates
// deleted since.
void expect_as_fresh_run(const generated_site& site, const watch_run& run, const std::set<std::string>& deleted,
                         const std::string& step) {
    fs::remove_all(site.dir() / "fresh");
    std::vector<std::string> arguments = {"src/", "fresh/"};
    if (run.tables == kel_page_tables::isolated) arguments.insert(arguments.begin(), "--isolated");
    // Without a source directory a fresh run writes nothing.
    if (fs::exists(site.dir() / "src")) {
        const program_result fresh = run_program(KEL_COMPOSE_DIR, arguments, site.dir().path());
        ASSERT_EQ(fresh.status, 0) << fresh.err;
    }
    const std::map<std::string, std::string> expected = files_in(site.dir() / "fresh");
    const std::map<std::string, std::string> watched = files_in(site.dir() / "out");
    for (const auto& [name, bytes] : expected) {
        const auto found = watched.find(name);
        ASSERT_NE(found, watched.end()) << step << ": no " << name;
        ASSERT_EQ(found->second, bytes) << step << ": " << name;
    }
    for (const auto& [name, bytes] : watched)
        if (!expected.contains(name)) {
            EXPECT_TRUE(deleted.contains(name)) << step << ": " << name << " is left over";
        }
}

std::string page_of(const std::string& source) {
    const std::string name = fs::path(source).filename();
    // Turns src/p3.kel into p3.html. The extension has to be the one given to the watch, or
    // deleted pages would not be recognised in its output directory.
    return name.substr(0, name.rfind('.')) + ".html";
}

TEST_P(watched_site, stays_what_a_fresh_run_composes_after_every_generated_edit) {
    const watch_run run = GetParam();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        generated_site site(seed, 12);
        kel_context ctx;
        kel_site_watch watch(ctx, watch_of(site.src(), (site.dir() / "out/").string(), run.tables, run.jobs));
        if (run.save_every != 0) watch.save_tables_every(run.save_every);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(watch.compose_all());
        std::set<std::string> deleted;
        for (int step = 0; step < 30; ++step) {
            bool listing_changed = false;
            const std::vector<std::string> touched = site.edit(listing_changed);
            const kel_watch_outcome outcome = watch.changed(touched, listing_changed);
            for (const std::string& gone : outcome.deleted) deleted.insert(page_of(gone));
            for (const std::string& name : site.templates()) deleted.erase(page_of(name));
            const std::string where = std::string(run.name) + ", seed " + std::to_string(seed) + ", edit " +
                                      std::to_string(step) + " of " + touched.front();
            expect_as_fresh_run(site, run, deleted, where);
            if (HasFatalFailure()) break;
        }
        testing::internal::GetCapturedStderr();
        if (HasFatalFailure()) return;
    }
}

// Bursts of operations, files and folders mixed, between two compositions.
TEST_P(watched_site, stays_what_a_fresh_run_composes_after_bursts_of_folder_and_link_operations) {
    const watch_run run = GetParam();
    // Seed 63 deletes two pages apart in one burst, with the page after the
    // later one reading what the page before it leaves.
    for (const unsigned seed : {11U, 12U, 13U, 14U, 15U, 16U, 63U}) {
        generated_site site(seed, 8);
        kel_context ctx;
        kel_site_watch watch(ctx, watch_of(site.src(), (site.dir() / "out/").string(), run.tables, run.jobs));
        if (run.save_every != 0) watch.save_tables_every(run.save_every);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(watch.compose_all());
        std::set<std::string> deleted;
        std::mt19937 bursts(seed);
        for (int step = 0; step < 25; ++step) {
            std::vector<std::string> touched;
            bool listing_changed = false;
            std::string what;
            const int operations = std::uniform_int_distribution<int>(1, 4)(bursts);
            for (int operation = 0; operation < operations; ++operation) {
                bool listed = false;
                const bool on_folders = std::uniform_int_distribution<int>(0, 1)(bursts) == 0;
                std::vector<std::string> paths = on_folders || site.templates().empty() ? site.file_operation(listed)
                                                                                        : site.edit(listed);
                listing_changed = listing_changed || listed;
                if (!paths.empty()) what += " " + paths.front();
                touched.insert(touched.end(), paths.begin(), paths.end());
            }
            // Changes lost to an overflow: the watch names every directory instead.
            if (std::uniform_int_distribution<int>(0, 9)(bursts) == 0) {
                touched.assign(watch.directories().begin(), watch.directories().end());
                listing_changed = true;
                what += " (overflowed)";
            }
            const kel_watch_outcome outcome = watch.changed(touched, listing_changed);
            for (const std::string& gone : outcome.deleted) deleted.insert(page_of(gone));
            for (const std::string& name : site.templates()) deleted.erase(page_of(name));
            expect_as_fresh_run(site, run, deleted,
                                std::string(run.name) + ", seed " + std::to_string(seed) + ", burst " +
                                    std::to_string(step) + ":" + what);
            if (HasFatalFailure()) break;
        }
        testing::internal::GetCapturedStderr();
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(tables, watched_site,
                         testing::Values(watch_run{kel_page_tables::shared, 1, "shared"},
                                         watch_run{kel_page_tables::shared, 1, "shared, saved every step", 1},
                                         watch_run{kel_page_tables::shared, 1, "shared, saved every 7 steps", 7},
                                         watch_run{kel_page_tables::isolated, 1, "isolated"},
                                         watch_run{kel_page_tables::isolated, 4, "isolated, 4 jobs"}),
                         [](const auto& param_info) {
                             const watch_run& run = param_info.param;
                             if (run.tables == kel_page_tables::isolated) return "isolated_" + std::to_string(run.jobs);
                             return run.save_every == 0 ? std::string("shared")
                                                        : "shared_saved_every_" + std::to_string(run.save_every);
                         });

// The pages of a small site in the order a run composed them, from its report.
std::vector<std::string> composed_order(const std::string& report) {
    std::vector<std::string> order;
    // Takes the text between "src/" and the next space, so "src/o1.kel " gives "o1.kel". The path
    // of the scratch directory must not contain "src/" itself, or it would add entries.
    for (std::size_t at = report.find("src/"); at != std::string::npos; at = report.find("src/", at + 1))
        order.push_back(report.substr(at + 4, report.find(' ', at) - at - 4));
    return order;
}

TEST(site_watch, composes_again_only_the_pages_whose_output_can_differ) {
    scratch_dir dir;
    const std::string parts = (dir / "parts/").string();
    dir.write("parts/sidebar.kel", "sidebar\n");
    dir.write("src/setter.kel", "<@?s shared one@><@?s unread one@>setter");
    for (const char* reader : {"r1.kel", "r2.kel", "r3.kel"})
        dir.write(std::string("src/") + reader, "reads <@?g shared@>");
    for (const char* other : {"o1.kel", "o2.kel"})
        dir.write(std::string("src/") + other, "<@?s kel_include_path " + parts + "@><@?i sidebar@>");
    kel_context ctx;
    kel_site_watch watch(ctx, watch_of((dir / "src/").string(), (dir / "out/").string(), kel_page_tables::shared, 1));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(watch.compose_all());
    const std::vector<std::string> order = composed_order(testing::internal::GetCapturedStderr());
    ASSERT_EQ(order.size(), 6U);
    const auto setter_at = std::ranges::find(order, "setter.kel");
    const auto readers_after = std::count_if(setter_at, order.end(),
                                             [](const std::string& page) { return page[0] == 'r'; });

    struct change {
        const char* what;
        const char* file;
        const char* text;
        std::size_t expected;
    };
    const change changes[] = {
        {"a page's text alone", "src/o1.kel", "<@?i sidebar@> and more", 1},
        {"a part two pages include", "parts/sidebar.kel", "new sidebar\n", 2},
        {"a variable no page reads", "src/setter.kel", "<@?s shared one@><@?s unread two@>setter", 1},
        {"a variable read after it", "src/setter.kel", "<@?s shared two@><@?s unread two@>setter",
         1 + static_cast<std::size_t>(readers_after)},
    };
    for (const change& c : changes) {
        std::string text = c.text;
        if (std::string(c.file) == "src/o1.kel") text = "<@?s kel_include_path " + parts + "@>" + text;
        dir.write(c.file, text);
        testing::internal::CaptureStderr();
        const kel_watch_outcome outcome = watch.changed({(dir / c.file).string()}, false);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.composed, c.expected) << c.what;
        EXPECT_EQ(outcome.failed, 0U) << c.what;
    }
    EXPECT_EQ(read_file(dir / "out/r1.html"),
              setter_at < std::ranges::find(order, "r1.kel") ? "reads two " : "reads KEL_UNDEFINED ");
}

// A counter that every page bumps, and a part that a few pages spread
// through the listing include: a save of the part composes those pages, and
// the walk goes past the clean pages between them, which begin on the
// tables they began on, without replaying one; the pages are a fresh run's.
TEST(site_watch, goes_past_the_clean_pages_between_the_pages_it_composes) {
    scratch_dir dir;
    const std::string parts = (dir / "parts/").string();
    dir.write("parts/sidebar.kel", "sidebar\n");
    for (int i = 0; i < 40; ++i) {
        std::string text = "<@?s one 1@><@?r+ count one@>page " + std::to_string(i) + " is number <@?g count@>";
        if (i % 10 == 3) text = "<@?s kel_include_path " + parts + "@><@?i sidebar@>" + text;
        dir.write("src/p" + std::to_string(i) + ".kel", text);
    }
    for (const std::size_t every : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
        kel_context ctx;
        kel_site_watch watch(ctx,
                             watch_of((dir / "src/").string(), (dir / "out/").string(), kel_page_tables::shared, 1));
        if (every != 0) watch.save_tables_every(every);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(watch.compose_all());
        testing::internal::GetCapturedStderr();
        for (const char* text : {"new sidebar\n", "newer sidebar\n"}) {
            dir.write("parts/sidebar.kel", text);
            testing::internal::CaptureStderr();
            const kel_watch_outcome outcome = watch.changed({(dir / "parts/sidebar.kel").string()}, false);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(outcome.composed, 4U) << "saved every " << every;
            EXPECT_EQ(outcome.replayed, 0U) << "saved every " << every;
        }
        // A page saved alone: the pages after it are past at once too.
        dir.write("src/p17.kel", "<@?s one 1@><@?r+ count one@>page 17, now <@?g count@>");
        testing::internal::CaptureStderr();
        const kel_watch_outcome one = watch.changed({(dir / "src/p17.kel").string()}, false);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(one.composed, 1U) << "saved every " << every;
        EXPECT_EQ(one.replayed, 0U) << "saved every " << every;
        const program_result fresh = run_program(KEL_COMPOSE_DIR, {"src/", "fresh/"}, dir.path());
        ASSERT_EQ(fresh.status, 0) << fresh.err;
        EXPECT_EQ(files_in(dir / "out"), files_in(dir / "fresh")) << "saved every " << every;
        fs::remove_all(dir / "fresh");
        fs::remove_all(dir / "out");
        dir.write("src/p17.kel", "<@?s one 1@><@?r+ count one@>page 17 is number <@?g count@>");
        dir.write("parts/sidebar.kel", "sidebar\n");
    }
}

// Every composition of a page draws new names for its string temporaries:
// the names of its last composition are forgotten with its steps, and so
// are the values of a loop's passes, so that the texts kept stay as many
// however often the pages are composed again.
TEST(site_watch, forgets_the_texts_no_page_names_any_more) {
    scratch_dir dir;
    const std::string parts = (dir / "parts/").string();
    dir.write("parts/head.kel", "<@?s greeting ?\"Hello, reader\"@><@?g greeting@>\n");
    for (int i = 0; i < 20; ++i)
        dir.write("src/p" + std::to_string(i) + ".kel", "<@?s kel_include_path " + parts +
                                                            "@><@?i head@><@?s n 50@><@?s one 1@>"
                                                            "<@?w n <@<@?r- n one@>@>@>page " +
                                                            std::to_string(i));
    kel_context ctx;
    kel_site_watch watch(ctx, watch_of((dir / "src/").string(), (dir / "out/").string(), kel_page_tables::shared, 1));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(watch.compose_all());
    const std::size_t first = watch.step_texts();
    for (int save = 0; save < 10; ++save) {
        dir.write("parts/head.kel",
                  "<@?s greeting ?\"Hello, reader " + std::to_string(save % 2) + "\"@><@?g greeting@>\n");
        const kel_watch_outcome outcome = watch.changed({(dir / "parts/head.kel").string()}, false);
        ASSERT_EQ(outcome.composed, 20U);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_LE(watch.step_texts(), first + 2);
    EXPECT_LT(first, 20U * 4);
}

// The watch writes the pages: a change of one is its own doing, not an
// edit, even where a page includes another page's file.
TEST(site_watch, takes_no_change_of_a_page_it_writes_for_an_edit) {
    scratch_dir dir;
    dir.write("src/b.kel", "bee");
    dir.write("src/a.kel", "<@?i " + (dir / "out/b.html").string() + "@>");
    kel_context ctx;
    kel_site_watch watch(ctx, watch_of((dir / "src/").string(), (dir / "out/").string(), kel_page_tables::isolated, 1));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(watch.compose_all());
    dir.write("src/b.kel", "bee again");
    const kel_watch_outcome edited = watch.changed({(dir / "src/b.kel").string()}, false);
    const kel_watch_outcome written = watch.changed({(dir / "out/b.html").string()}, false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(edited.composed, 1U);
    EXPECT_EQ(written.composed, 0U);
    EXPECT_EQ(watch.directories().count(kel_normal_path((dir / "out").string())), 0U);
}

}  // namespace
