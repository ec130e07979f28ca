// Tables of template cases: variables set beforehand, the template text and
// the page it must give.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "context.h"
#include "kelvar.h"

struct variable {
    std::string name;
    std::string value;
};

struct page_case {
    const char* guards;  // what the case guards against, shown when it fails
    std::vector<variable> variables;
    std::string input;
    std::string page;
};

// Sets these variables in the context's table.
inline void preset_variables(kel_context& ctx, const std::vector<variable>& variables) {
    for (const auto& v : variables) kel_var_set(ctx.variables, v.name.c_str(), v.value.c_str());
}

// Checks every case's page; what the engine writes on standard error is dropped.
inline void expect_pages(const std::vector<page_case>& cases) {
    for (const auto& c : cases) {
        kel_context ctx;
        preset_variables(ctx, c.variables);
        testing::internal::CaptureStderr();
        const std::string page = compose_text(ctx, c.input);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(page, c.page) << c.guards;
    }
}

// A case whose standard error is part of what it checks.
struct page_and_errors_case {
    const char* guards;
    std::vector<variable> variables;
    std::string input;
    std::string page;
    std::string errors;  // standard error
};

// Checks every case's page and standard error.
inline void expect_pages_and_errors(const std::vector<page_and_errors_case>& cases) {
    for (const auto& c : cases) {
        kel_context ctx;
        preset_variables(ctx, c.variables);
        testing::internal::CaptureStderr();
        const std::string page = compose_text(ctx, c.input);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(page, c.page) << c.guards;
        EXPECT_EQ(errors, c.errors) << c.guards;
    }
}
