// compose-dir --where writes a report that many pages meet in a part they
// share once: in the report of the first page that meets it, and again
// after the last page with the number of the others. The same output
// whatever the number of jobs, in both forms; --strict fails as before.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

// A part with a mistake at three places: one warning twice in its words, at
// two places, and an error.
const std::string head = "<h1><@?g titel@></h1>\n<@?x@>\n<p><@?g titel@></p>\n";

// "LINE:COLUMN" of the last byte of the nth anchor in text.
std::string place_in(std::string_view text, std::string_view anchor, std::size_t nth = 0) {
    std::size_t at = text.find(anchor);
    for (; nth > 0; --nth) at = text.find(anchor, at + 1);
    const std::size_t last = at + anchor.size() - 1;
    const std::size_t line_start = text.rfind('\n', last) == std::string_view::npos ? 0 : text.rfind('\n', last) + 1;
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(last), '\n') + 1;
    return std::to_string(line) + ":" + std::to_string(last - line_start + 1);
}

const std::string not_set = "\"titel\" is not set: the page receives KEL_UNDEFINED";
const std::string unknown_x = "[tape] kel_command_processor: unknown command x (dec: 120)";

// The three reports of the part, in the order a page meets them.
std::vector<std::string> head_reports() {
    return {"parts/head.kel:" + place_in(head, "<@?g titel@") + ": warning: " + not_set,
            "parts/head.kel:" + place_in(head, "<@?x") + ": error: " + unknown_x,
            "parts/head.kel:" + place_in(head, "<@?g titel@", 1) + ": warning: " + not_set};
}

const std::string include_head = "<@?s kel_include_path parts/@><@?i head@>";

struct site_page {
    std::string name;
    std::string text;
    int includes;  // of the part
};

// Pages that include the part once, a page that includes it twice, a page
// with a mistake of its own after the part, and one without the part.
const std::vector<site_page> pages = {
    {"p0", include_head + "zero\n", 1},
    {"p1", include_head + "one\n", 1},
    {"p2", include_head + "two\n", 1},
    {"p3", include_head + "three\n", 1},
    {"twice", include_head + "<@?i head@>twice\n", 2},
    {"mixed", include_head + "<@?g mine@>\n", 1},
    {"own", "<@?g own_only@>\n", 0},
};

void write_site(const scratch_dir& dir, const std::vector<site_page>& site) {
    dir.write("parts/head.kel", head);
    for (const site_page& page : site) dir.write("src/" + page.name + ".kel", page.text);
}

// A page's report as standard error gives it: its lines between its report
// line and its outcome, and whether the outcome ended the report line itself.
struct page_report {
    std::string source;
    std::vector<std::string> lines;
    bool one_line = false;
};

struct run_reports {
    std::vector<page_report> pages;
    std::vector<std::string> after;  // the lines after the last page
};

run_reports read_reports(const std::string& err) {
    run_reports reports;
    bool open = false;
    std::size_t from = 0;
    for (std::size_t end; (end = err.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = err.substr(from, end - from);
        constexpr std::string_view report_line = "[compose-all-in-dir] ";
        if (line.starts_with(report_line)) {
            page_report& page = reports.pages.emplace_back();
            page.source = line.substr(report_line.size(), line.find(" -> ") - report_line.size());
            page.one_line = line.ends_with("SUCCESS!");
            open = !page.one_line;
        } else if (open) {
            if (line == "SUCCESS!")
                open = false;
            else
                reports.pages.back().lines.push_back(line);
        } else {
            reports.after.push_back(line);
        }
    }
    EXPECT_EQ(from, err.size()) << "standard error ends with a whole line";
    return reports;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

const site_page& page_of(const std::vector<site_page>& site, const std::string& source) {
    const auto found = std::ranges::find_if(
        site, [&](const site_page& page) { return "src/" + page.name + ".kel" == source; });
    EXPECT_NE(found, site.end()) << source;
    return *found;
}

std::string more_pages(std::size_t more) {
    return more == 1 ? " (and in 1 more page)" : " (and in " + std::to_string(more) + " more pages)";
}

// The reports of the part in the first page that includes it, as often as
// it includes it, in no other page, and after the last page once each, with
// the number of the other pages; every page's own reports in its own report.
void expect_each_report_once(const std::vector<site_page>& site, const std::string& err) {
    const run_reports reports = read_reports(err);
    ASSERT_EQ(reports.pages.size(), site.size()) << err;
    bool met = false;
    int includers = 0;
    for (const page_report& report : reports.pages) {
        const site_page& page = page_of(site, report.source);
        SCOPED_TRACE(report.source);
        const bool first = page.includes > 0 && !met;
        for (const std::string& line : head_reports())
            EXPECT_EQ(count_of(report.lines, line), first ? static_cast<std::size_t>(page.includes) : 0u) << err;
        if (page.includes > 0) ++includers;
        met = met || page.includes > 0;
        // What is not the part's is the page's own.
        std::vector<std::string> own;
        for (const std::string& line : report.lines)
            if (!first && !line.starts_with("parts/head.kel:")) own.push_back(line);
        if (first) continue;
        if (page.name == "mixed") {
            EXPECT_EQ(own, std::vector<std::string>{"src/mixed.kel:" + place_in(page.text, "<@?g mine@") +
                                                    ": warning: \"mine\" is not set: the page receives KEL_UNDEFINED"})
                << err;
        } else if (page.name == "own") {
            EXPECT_EQ(own, std::vector<std::string>{"src/own.kel:" + place_in(page.text, "<@?g own_only@") +
                                                    ": warning: \"own_only\" is not set: the page receives "
                                                    "KEL_UNDEFINED"})
                << err;
        } else {
            // Nothing left: the report line is ended by its outcome, as a
            // page that reports nothing has it.
            EXPECT_TRUE(report.lines.empty()) << err;
            EXPECT_TRUE(report.one_line) << err;
        }
    }
    std::vector<std::string> repeated;
    for (const std::string& line : head_reports()) repeated.push_back(line + more_pages(includers - 1));
    EXPECT_EQ(reports.after, repeated) << err;
}

program_result compose(const scratch_dir& dir, std::vector<std::string> options) {
    options.insert(options.end(), {"src/", "out/"});
    return run_program(KEL_COMPOSE_DIR, options, dir.path());
}

}  // namespace

TEST(reports_once, a_part_included_by_many_pages_reports_once_with_the_count_on_any_number_of_jobs) {
    const scratch_dir dir;
    write_site(dir, pages);
    const program_result one_thread = compose(dir, {"--where"});
    EXPECT_EQ(one_thread.status, 0);
    expect_each_report_once(pages, one_thread.err);

    const program_result one_job = compose(dir, {"--where", "--isolated", "--jobs", "1"});
    expect_each_report_once(pages, one_job.err);
    for (const char* jobs : {"--jobs=2", "--jobs=4", "--jobs=16"}) {
        const program_result many = compose(dir, {"--where", "--isolated", jobs});
        EXPECT_EQ(many.err, one_job.err) << jobs;
        EXPECT_EQ(many.status, one_job.status) << jobs;
    }

    // Without places, every page writes what it always wrote.
    const program_result plain = compose(dir, {"--isolated", "--jobs=4"});
    EXPECT_EQ(plain.err.find("more page"), std::string::npos) << plain.err;
    std::size_t unknown = 0;
    for (std::size_t at = plain.err.find(unknown_x); at != std::string::npos; at = plain.err.find(unknown_x, at + 1))
        ++unknown;
    int includes = 0;
    for (const site_page& page : pages) includes += page.includes;
    EXPECT_EQ(unknown, static_cast<std::size_t>(includes)) << plain.err;
}

TEST(reports_once, a_page_that_meets_a_report_twice_writes_it_twice_and_the_count_is_of_pages) {
    const std::vector<site_page> both_twice = {{"a", include_head + "<@?i head@>a\n", 2},
                                               {"b", include_head + "<@?i head@>b\n", 2}};
    const scratch_dir dir;
    write_site(dir, both_twice);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--where"}, {"--where", "--isolated", "--jobs=2"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        expect_each_report_once(both_twice, compose(dir, options).err);
    }
    // compose-page composes one page: each report as often as it is met, no count.
    const program_result page = run_program(KEL_COMPOSE_PAGE, {"--where", "src/a.kel", "a.html"}, dir.path());
    const std::string reported = page.err;
    for (const std::string& line : head_reports()) {
        std::size_t times = 0;
        for (std::size_t at = reported.find(line + "\n"); at != std::string::npos;
             at = reported.find(line + "\n", at + 1))
            ++times;
        EXPECT_EQ(times, 2u) << reported;
    }
    EXPECT_EQ(reported.find("more page"), std::string::npos) << reported;
}

TEST(reports_once, strict_fails_a_run_whose_only_reports_are_those_of_a_shared_part) {
    const std::vector<site_page> site = {{"a", include_head + "a\n", 1}, {"b", include_head + "b\n", 1}};
    const scratch_dir dir;
    write_site(dir, site);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--isolated", "--jobs=2"}}) {
        std::vector<std::string> where = options;
        where.insert(where.begin(), "--where");
        std::vector<std::string> strict = options;
        strict.insert(strict.begin(), "--strict");
        const program_result located = compose(dir, where);
        const program_result failed = compose(dir, strict);
        EXPECT_EQ(located.status, 0);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, located.err);
        expect_each_report_once(site, failed.err);
    }
}

TEST(reports_once, the_json_form_writes_each_report_once_and_its_count_as_a_member) {
    const scratch_dir dir;
    write_site(dir, pages);
    const program_result one_job = compose(dir, {"--diagnostics-format=json", "--isolated", "--jobs=1"});
    const program_result four_jobs = compose(dir, {"--diagnostics-format=json", "--isolated", "--jobs=4"});
    EXPECT_EQ(four_jobs.err, one_job.err);
    const run_reports reports = read_reports(one_job.err);
    std::size_t part_objects = 0;
    int includers = 0;
    int first_includes = 0;
    for (const page_report& report : reports.pages) {
        const site_page& page = page_of(pages, report.source);
        if (page.includes > 0 && includers++ == 0) first_includes = page.includes;
        for (const std::string& line : report.lines) {
            EXPECT_TRUE(line.starts_with("{\"file\":")) << line;
            if (line.starts_with("{\"file\":\"parts/head.kel\"")) ++part_objects;
        }
    }
    EXPECT_EQ(part_objects, head_reports().size() * static_cast<std::size_t>(first_includes)) << one_job.err;
    // Each again, without its include notes, its message as it was.
    const auto object = [&](std::string_view anchor, std::size_t nth, const char* severity,
                            const std::string& message) {
        const std::string place = place_in(head, anchor, nth);
        const std::size_t colon = place.find(':');
        std::string escaped;
        for (const char c : message) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        return "{\"file\":\"parts/head.kel\",\"line\":" + place.substr(0, colon) +
               ",\"column\":" + place.substr(colon + 1) + ",\"severity\":\"" + severity + "\",\"message\":\"" +
               escaped + "\",\"notes\":[],\"more_pages\":" + std::to_string(includers - 1) + "}";
    };
    EXPECT_EQ(reports.after, (std::vector<std::string>{object("<@?g titel@", 0, "warning", not_set),
                                                       object("<@?x", 0, "error", unknown_x),
                                                       object("<@?g titel@", 1, "warning", not_set)}))
        << one_job.err;
}

// A report that stands at no line and column is its page's own, however
// alike: each page whose path is too long says so.
TEST(reports_once, a_report_without_a_line_and_column_is_written_by_every_page) {
    const scratch_dir dir;
    const std::string long_name(247, 'a');
    for (const char* tail : {"1", "2", "3"}) dir.write("src/" + long_name + tail + ".kel", "page\n");
    const std::string too_long = "[compose-all-in-dir] page path longer than 254 characters, not composed\n";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--where"}, {"--where", "--isolated", "--jobs=2"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const program_result run = compose(dir, options);
        std::size_t times = 0;
        for (std::size_t at = run.err.find(too_long); at != std::string::npos; at = run.err.find(too_long, at + 1))
            ++times;
        EXPECT_EQ(times, 3u) << run.err;
        EXPECT_EQ(run.err.find("more page"), std::string::npos) << run.err;
    }
}
