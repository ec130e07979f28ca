// Writes the diagnostics and warnings of messages.h by name, with their
// arguments checked against the texts at compile time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics.h"
#include "message_formats.h"
#include "messages.h"

// A text without conversions goes through "%s", so that a '%' in it could
// never be read as one.
template <kel_message M, typename... Args>
void kel_diagnose(kel_reporter& reporter, const Args&... args) {
    constexpr const char* text = kel_texts_of<M>.diagnostic;
    static_assert(text != nullptr, "this message has no diagnostic");
    static_assert(kel_format_fits<Args...>(text, true), "the arguments do not fit the diagnostic's conversions");
    if constexpr (sizeof...(Args) == 0)
        kel_report(reporter, "%s", text);
    else
        kel_report(reporter, text, args...);
}

// The diagnostic of a block cut off by the end of input, with where it opened.
template <kel_message M>
void kel_diagnose_block_cut(kel_reporter& reporter, std::uint64_t opened_at) {
    constexpr const char* text = kel_texts_of<M>.diagnostic;
    static_assert(text != nullptr && kel_conversions_of(text).count == 0, "a block's diagnostic takes no arguments");
    kel_report_block_cut(reporter, opened_at, text);
}

template <kel_warning W, typename... Args>
void kel_warning_here(kel_reporter& reporter, const Args&... args) {
    constexpr std::string_view text = kel_warning_of<W>;
    static_assert(kel_format_fits<Args...>(text, true), "the arguments do not fit the warning's conversions");
    if constexpr (sizeof...(Args) == 0)
        kel_warn(reporter, "%s", text.data());
    else
        kel_warn(reporter, text.data(), args...);
}

template <kel_warning W, typename... Args>
void kel_warning_at(kel_reporter& reporter, std::uint64_t at, const Args&... args) {
    constexpr std::string_view text = kel_warning_of<W>;
    static_assert(kel_format_fits<Args...>(text, true), "the arguments do not fit the warning's conversions");
    if constexpr (sizeof...(Args) == 0)
        kel_warn_at(reporter, at, "%s", text.data());
    else
        kel_warn_at(reporter, at, text.data(), args...);
}

// The text that format and its arguments make.
[[gnu::format(printf, 1, 2)]] std::string kel_formatted(const char* format, ...);

// Why a page failed, as its diagnostic and its report line give it.
template <kel_page_failure F, typename... Args>
std::string kel_page_failure_reason(const Args&... args) {
    constexpr const char* text = kel_page_failure_of<F>;
    static_assert(kel_format_fits<Args...>(text, true), "the arguments do not fit the reason's conversions");
    if constexpr (sizeof...(Args) == 0)
        return text;
    else
        return kel_formatted(text, args...);
}
