// The words and the status of a composing program that an exception stops,
// in its main or in its run.
#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "composer_run.h"
#include "kelcommands.h"

namespace {

// Raises each kind of exception in turn and hands it to kel_run_stopped from inside a catch block,
// comparing the exact text on standard error and the returned status.
TEST(run_stopped, says_what_stopped_the_program_once_and_gives_status_255) {
    struct stop_case {
        const char* thrown;
        void (*raise)();
        // The whole of standard error, compared exactly, so an empty string demands silence: a
        // shortage a reader has already reported must not be told a second time.
        std::string message;
    };
    const stop_case cases[] = {
        {"exhausted memory", [] { throw std::bad_alloc(); }, "compose-dir: out of memory\n"},
        {"exhausted memory that a reader reported", [] { throw kel_out_of_memory_reported(); }, ""},
        {"a thread that could not start", [] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); },
         "compose-dir: could not go on: thread: Resource temporarily unavailable\n"},
        {"another standard exception", [] { throw std::length_error("too long"); },
         "compose-dir: could not go on: too long\n"},
        {"something else", [] { throw 42; }, "compose-dir: could not go on: an exception of no known kind\n"},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.thrown);
        testing::internal::CaptureStderr();
        // Starts at 0, so a case whose raise threw nothing would fail the check for 255.
        int status = 0;
        try {
            c.raise();
        } catch (...) {
            // Has to run within the handler: it is given only the program's name, and the
            // exception is the current one only until the handler ends.
            status = kel_run_stopped("compose-dir");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status, 255);
    }
}

TEST(run_stopped, ends_a_run_whose_composition_throws_with_its_message) {
    kel_compose_options options;
    options.program = "compose-page";
    options.failure_status = 255;
    testing::internal::CaptureStderr();
    // Throws before any outcome is returned, so the text and the status checked below can come
    // only from how kel_run_composition deals with the exception; the prefix is options.program.
    const int status = kel_run_composition(options, [](kel_context&) -> kel_run_outcome {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "compose-page: could not go on: thread: Resource temporarily unavailable\n");
    EXPECT_EQ(status, 255);
}

}  // namespace
