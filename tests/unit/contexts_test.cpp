// Two contexts in one process compose independently: two sites composed at
// once, in two threads, give the pages that two runs of compose-dir give.
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "compose_dir.h"
#include "context.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A site whose pages lean on everything a run shares: a variable set by one
// page and read by the next, includes along the search path (the same names
// in both sites, with other texts, so that a shared cache or table would
// show), temporaries, a loop and a counter carried across pages.
void write_site(const scratch_dir& dir, const std::string& flavour, int pages) {
    const std::string parts = (dir / "parts/").string();
    dir.write("parts/head.kel", "<" + flavour + " head>\n");
    dir.write("parts/foot.kel", "<@?g last@> by " + flavour + "\n");
    for (int i = 0; i < pages; ++i) {
        const std::string n = std::to_string(i);
        dir.write("pages/p" + n + ".kel", "<@?s kel_include_path " + parts +
                                              "@><@?i head@>\n"
                                              "before: <@?g last@>\n"
                                              "<@?s last " +
                                              flavour + n +
                                              "@>"
                                              "<@?s n 40@><@?s one 1@><@?w n <@<@?g n@><@?g ?\"" +
                                              flavour +
                                              "-\"@><@?r- n one@>@>@>\n"
                                              "<@?j count ?\"" +
                                              flavour +
                                              "\"@><@?u 0 12 ?g count@>\n"
                                              "<@?i foot@>\n");
    }
}

std::map<std::string, std::string> pages_in(const fs::path& dir) {
    std::map<std::string, std::string> pages;
    for (const auto& entry : fs::directory_iterator(dir)) pages[entry.path().filename()] = read_file(entry.path());
    return pages;
}

}  // namespace

TEST(contexts, two_sites_composed_at_once_in_two_threads_give_what_two_processes_give) {
    constexpr int pages = 60;
    const std::array<std::string, 2> flavours = {"alpha", "beta"};
    std::array<scratch_dir, 2> sites;
    for (std::size_t s = 0; s < sites.size(); ++s) {
        write_site(sites[s], flavours[s], pages);
        const program_result by_process = run_program(KEL_COMPOSE_DIR, {"pages/", "by-process/"}, sites[s].path());
        ASSERT_EQ(by_process.status, 0) << by_process.err;
    }
    std::array<int, 2> listed{-1, -1};
    std::array<std::size_t, 2> failed{};
    testing::internal::CaptureStderr();
    {
        std::array<std::thread, 2> threads;
        for (std::size_t s = 0; s < sites.size(); ++s)
            threads[s] = std::thread([&, s] {
                kel_context ctx;
                kel_compose_options options;
                options.source = (sites[s] / "pages/").string();
                options.destination = (sites[s] / "by-thread/").string();
                listed[s] = kel_compose_dir(ctx, options, failed[s]);
            });
        for (std::thread& thread : threads) thread.join();
    }
    testing::internal::GetCapturedStderr();
    for (std::size_t s = 0; s < sites.size(); ++s) {
        SCOPED_TRACE(flavours[s]);
        EXPECT_EQ(listed[s], 0);
        EXPECT_EQ(failed[s], 0u);
        const std::map<std::string, std::string> expected = pages_in(sites[s] / "by-process");
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(pages));
        EXPECT_EQ(pages_in(sites[s] / "by-thread"), expected);
        std::size_t reading_the_page_before = 0;
        for (const auto& [name, page] : expected) {
            if (page.find("before: " + flavours[s]) != std::string::npos) ++reading_the_page_before;
            EXPECT_EQ(page.find(flavours[1 - s]), std::string::npos) << name << " holds the other site's text";
        }
        EXPECT_EQ(reading_the_page_before, static_cast<std::size_t>(pages - 1))
            << "every page but the first composed reads what the page before it set";
    }
}
