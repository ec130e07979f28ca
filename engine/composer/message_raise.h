// Writes the notices of messages.h into a page, and raises a message whole:
// its notice and its diagnostic, in the order its entry gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "message_report.h"
#include "messages.h"
#include "out_stream.h"

namespace kel_message_raise {

// Calls write with the first Count of args: a notice may show fewer of them
// than its diagnostic does.
template <std::size_t Count, typename Write, typename... Args>
void with_first(Write&& write, const Args&... args) {
    const auto all = std::forward_as_tuple(args...);
    [&]<std::size_t... At>(std::index_sequence<At...>) { write(std::get<At>(all)...); }
    (std::make_index_sequence<Count>{});
}

}  // namespace kel_message_raise

template <kel_message M, typename... Args>
void kel_notify(kel_out_stream& out, const Args&... args) {
    constexpr const char* text = kel_texts_of<M>.notice;
    static_assert(text != nullptr, "this message has no notice");
    static_assert(kel_format_fits<Args...>(text, false), "the arguments do not fit the notice's conversions");
    constexpr std::size_t count = kel_conversions_of(text).count;
    if constexpr (count == 0)
        out.write(text);
    else
        kel_message_raise::with_first<count>([&](const auto&... shown) { out.format(text, shown...); }, args...);
}

template <kel_message M, typename... Args>
void kel_raise(kel_reporter& reporter, kel_out_stream& out, const Args&... args) {
    if constexpr (kel_texts_of<M>.order == kel_message_order::notice_first) {
        kel_notify<M>(out, args...);
        kel_diagnose<M>(reporter, args...);
    } else {
        kel_diagnose<M>(reporter, args...);
        kel_notify<M>(out, args...);
    }
}

// The same for a block that the end of input cut off, whose diagnostic gets
// a note of where the block opened.
template <kel_message M>
void kel_raise_block_cut(kel_reporter& reporter, kel_out_stream& out, std::uint64_t opened_at) {
    if constexpr (kel_texts_of<M>.order == kel_message_order::notice_first) {
        kel_notify<M>(out);
        kel_diagnose_block_cut<M>(reporter, opened_at);
    } else {
        kel_diagnose_block_cut<M>(reporter, opened_at);
        kel_notify<M>(out);
    }
}
