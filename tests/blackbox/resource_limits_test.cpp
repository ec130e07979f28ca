// compose-dir --isolated under a limit on its descriptors or its address
// space: whatever the number of jobs, the pages, standard output, standard
// error and the status are those of one job, at every limit at which one job
// composes the site. Pages composed beside others run short where one alone
// does not: a thread that cannot start, a template or a part that cannot be
// opened, a value that cannot grow.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "sanitizers.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int site_pages = 300;

// Pages that include parts two deep, so that a page holds several
// descriptors at once; that warn under --where, include a part that is
// missing, run a loop, or grow a value to half a mebibyte; and a template
// that is a folder, whose page fails whatever the limits.
void write_site(const scratch_dir& dir) {
    dir.write("parts/head.kel", "<head><@?i nav@></head>\n");
    dir.write("parts/nav.kel", "<nav><@?g title@></nav>\n");
    dir.write("parts/foot.kel", "<footer>foot</footer>\n");
    for (int i = 0; i < site_pages; ++i) {
        const std::string n = std::to_string(i);
        std::string text = "<@?s kel_include_path parts/@><@?s title page " + n + "@><@?i head@>\n<p>" + n + "</p>\n";
        if (i % 5 == 0) text += "<@?g unset" + n + "@>\n";
        if (i % 7 == 0) text += "<@?i missing" + n + "@>\n";
        if (i % 11 == 0) text += "<@?s k 3@><@?s one 1@><@?w k <@<@?g k@><@?r- k one@>@>@>\n";
        if (i % 10 == 3)
            text +=
                "<@?s one 1@><@?s a 0123456789abcdef@><@?s d 15@><@?w d <@<@?j a a@><@?r- d one@>@>@>"
                "<@?u 0 8 ?g a@>\n";
        text += "<@?i foot@>\n";
        dir.write("src/p" + n + ".kel", text);
    }
    fs::create_directories(dir / "src/folder.kel");
}

struct run_result {
    program_result program;
    std::map<std::string, std::string> pages;
};

// A run into out-JOBS/, a folder of its own made afresh; its name reads
// out/ on standard error, as every run's does.
run_result compose(const scratch_dir& dir, const std::vector<resource_limit>& limits,
                   const std::vector<std::string>& options, const std::string& jobs) {
    const std::string out = "out-" + jobs + "/";
    fs::remove_all(dir / out);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--isolated", "--jobs", jobs, "src/", out});
    run_result result{run_program_limited(limits, KEL_COMPOSE_DIR, args, dir.path()), {}};
    for (std::size_t at = 0; (at = result.program.err.find(out, at)) != std::string::npos;)
        result.program.err.replace(at, out.size(), "out/");
    if (fs::exists(dir / out))
        for (const auto& entry : fs::directory_iterator(dir / out))
            result.pages[entry.path().filename()] = read_file(entry.path());
    return result;
}

// One job composed the site: every listed page was written, and nothing
// ran out.
bool one_job_works(const run_result& run) {
    const std::string& err = run.program.err;
    return run.program.status == 0 && run.pages.size() == site_pages + 1 &&
           err.find("out of memory") == std::string::npos && err.find("Too many open files") == std::string::npos;
}

// Where a long text first differs from the expected one: the line there in each.
std::string first_difference(const std::string& got, const std::string& expected) {
    const auto [in_got, in_expected] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (in_got == got.end() && in_expected == expected.end()) return {};
    const std::size_t at = static_cast<std::size_t>(in_got - got.begin());
    const std::size_t line = got.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
    return "from byte " + std::to_string(at) + ", got\n" + got.substr(from, 300) + "\nwhere one job gave\n" +
           expected.substr(from, 300);
}

void expect_same_run(const run_result& got, const run_result& expected) {
    EXPECT_EQ(got.program.status, expected.program.status);
    EXPECT_EQ(got.program.out, expected.program.out);
    EXPECT_EQ(first_difference(got.program.err, expected.program.err), "") << "standard error differs";
    EXPECT_EQ(got.pages.size(), expected.pages.size());
    EXPECT_TRUE(got.pages == expected.pages) << "the pages differ";
}

const std::vector<std::vector<std::string>> option_sets = {{}, {"--where"}};

// Under limits, with each set of options: one job, which must compose the
// site, and then a few jobs and a job a core, which must give the same.
void expect_any_jobs_as_one(const scratch_dir& dir, const std::vector<resource_limit>& limits) {
    for (const std::vector<std::string>& options : option_sets) {
        SCOPED_TRACE(testing::PrintToString(options));
        const run_result one = compose(dir, limits, options, "1");
        ASSERT_TRUE(one_job_works(one)) << "status " << one.program.status << ":\n" << one.program.err.substr(0, 2000);
        for (const char* jobs : {"4", "15"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            expect_same_run(compose(dir, limits, options, jobs), one);
        }
    }
}

bool one_job_works_with_every_option(const scratch_dir& dir, rlim_t address_space) {
    for (const std::vector<std::string>& options : option_sets)
        if (!one_job_works(compose(dir, {{RLIMIT_AS, address_space}}, options, "1"))) return false;
    return true;
}

constexpr rlim_t mebibyte = 1 << 20;

// The least limit on the address space, to a quarter of a mebibyte, at
// which one job composes the site, found by trying: it depends on the build
// and on the system's libraries.
rlim_t least_address_space(const scratch_dir& dir) {
    rlim_t works = 1024 * mebibyte;
    rlim_t fails = 0;
    while (works - fails > mebibyte / 4) {
        const rlim_t tried = fails + (works - fails) / 2;
        (one_job_works_with_every_option(dir, tried) ? works : fails) = tried;
    }
    return works;
}

struct watch_result {
    int status = -1;
    std::string err;  // up to the time the first composition took
    std::map<std::string, std::string> pages;
};

// compose-dir --watch --isolated under limits, into out-JOBS/, ended with
// SIGTERM once it watches; its standard error goes to err-JOBS.txt.
watch_result watch_until_sigterm(const scratch_dir& dir, const std::vector<resource_limit>& limits,
                                 const std::string& jobs) {
    const std::string out = "out-" + jobs + "/";
    const std::string err = (dir / ("err-" + jobs + ".txt")).string();
    fs::remove_all(dir / out);
    write_file(err, "");
    std::vector<std::string> args = {KEL_COMPOSE_DIR, "--watch", "--isolated", "--jobs", jobs, "src/", out};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int err_fd = ::open(err.c_str(), O_WRONLY);
        if (null < 0 || err_fd < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err_fd, 2);
        ::close_range(3, ~0U, 0);
        for (const resource_limit& limit : limits) {
            const rlimit value{limit.value, limit.value};
            if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    watch_result result;
    int status = 0;
    // Up to a bound far above the time the site takes, until it watches or ends.
    for (auto waited = 0ms; waited < 20s; waited += 5ms) {
        if (read_file(err).find("Ctrl-C ends") != std::string::npos) {
            ::kill(pid, SIGTERM);
            break;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(5ms);
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = read_file(err);
    result.err.erase(std::min(result.err.size(), result.err.find(" pages composed in ")));
    for (std::size_t at = 0; (at = result.err.find(out, at)) != std::string::npos;)
        result.err.replace(at, out.size(), "out/");
    if (fs::exists(dir / out))
        for (const auto& entry : fs::directory_iterator(dir / out))
            result.pages[entry.path().filename()] = read_file(entry.path());
    return result;
}

}  // namespace

TEST(resource_limits, under_few_descriptors_any_number_of_jobs_gives_what_one_job_gives) {
    // The sanitizers' checks open descriptors of their own (a pipe to tell
    // whether memory can be read), which the limit leaves them none of.
    if (kel_under_address_sanitizer) GTEST_SKIP() << "sanitized programs need descriptors beyond the limit";
    const scratch_dir dir;
    write_site(dir);
    // The three standard descriptors, the page, its template and two parts
    // open at once: seven is what one job needs.
    for (const rlim_t descriptors : {7, 8, 10, 12, 16, 24, 64}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(descriptors));
        expect_any_jobs_as_one(dir, {{RLIMIT_NOFILE, descriptors}});
    }
}

// The site, and the least address space in which one job composes it,
// found once for the tests that need it.
class address_limit : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (kel_under_address_sanitizer) return;
        site_ = new scratch_dir;
        write_site(*site_);
        least_ = least_address_space(*site_);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        if (kel_under_address_sanitizer) GTEST_SKIP() << "sanitized programs cannot run under an address limit";
    }

    static const scratch_dir& site() { return *site_; }
    // The limit more mebibytes over the least, and how a trace names it.
    static rlim_t over_least(rlim_t more) { return least_ + more * mebibyte; }
    static std::string named(rlim_t more) {
        return "ulimit -v " + std::to_string(over_least(more) / 1024) + " (" + std::to_string(more) +
               " MiB over the least)";
    }

private:
    static inline scratch_dir* site_ = nullptr;
    static inline rlim_t least_ = 0;
};

TEST_F(address_limit, any_number_of_jobs_gives_what_one_job_gives) {
    // From no room for a thread beside the run's own, through room for one
    // job's stack of 8 MiB and then for a few, where pages composed beside
    // others run out of memory, to room for every job.
    for (const rlim_t more : {0UL, 1UL, 4UL, 9UL, 10UL, 12UL, 20UL, 30UL, 50UL, 100UL, 1024UL}) {
        SCOPED_TRACE(named(more));
        expect_any_jobs_as_one(site(), {{RLIMIT_AS, over_least(more)}});
    }
}

TEST_F(address_limit, a_watch_composes_what_one_job_composes_and_ends_on_sigterm) {
    // The watch keeps what each page used: it needs a little more than a run.
    for (const rlim_t more : {4UL, 12UL, 30UL}) {
        SCOPED_TRACE(named(more));
        const watch_result one = watch_until_sigterm(site(), {{RLIMIT_AS, over_least(more)}}, "1");
        ASSERT_EQ(one.status, 0) << one.err.substr(0, 2000);
        ASSERT_EQ(one.pages.size(), site_pages + 1u);
        const watch_result many = watch_until_sigterm(site(), {{RLIMIT_AS, over_least(more)}}, "15");
        EXPECT_EQ(many.status, 0);
        EXPECT_EQ(first_difference(many.err, one.err), "") << "standard error differs";
        EXPECT_TRUE(many.pages == one.pages) << "the pages differ";
    }
}
