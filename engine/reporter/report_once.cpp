#include "report_once.h"

#include "message_report.h"

bool kel_report_once::admit(std::string_view key, std::size_t head, std::size_t page) {
    const auto [found, first] = met_.try_emplace(std::string(key), met{head, page, page});
    if (first) {
        order_.push_back(&*found);
        return true;
    }
    met& report = found->second;
    if (report.first_page == page) return true;
    if (report.last_page != page) {
        report.last_page = page;
        ++report.more_pages;
    }
    return false;
}

std::string kel_report_once::filtered(std::string_view text, std::span<const kel_report_mark> marks, std::size_t page,
                                      bool& line_owed) {
    std::string kept;
    std::size_t at = 0;
    const auto keep_text_up_to = [&](std::size_t end) {
        if (end <= at) return;
        // Anything else written ends the page's line as it stands, as one
        // thread writes it: the page's outcome, after its report line.
        kept.append(text.substr(at, end - at));
        line_owed = false;
    };
    for (const kel_report_mark& mark : marks) {
        keep_text_up_to(mark.begin);
        if (admit(mark.key, mark.head, page)) {
            if (line_owed && !mark.ends_line) kept += '\n';
            line_owed = false;
            kept.append(text.substr(mark.begin, mark.end - mark.begin));
        } else if (mark.ends_line) {
            line_owed = true;
        }
        at = mark.end;
    }
    keep_text_up_to(text.size());
    return kept;
}

namespace {

// The end of the line, its newline with it.
std::string more_pages_text(std::uint64_t more) {
    if (more == 1) return kel_texts_of<kel_message::met_in_one_more_page>.diagnostic;
    constexpr const char* text = kel_texts_of<kel_message::met_in_more_pages>.diagnostic;
    static_assert(kel_format_fits<unsigned long long>(text, true), "the count does not fit the text's conversion");
    return kel_formatted(text, static_cast<unsigned long long>(more));
}

}  // namespace

std::string kel_report_once::repeated(bool json) const {
    std::string text;
    for (const auto* report : order_) {
        const std::string& key = report->first;
        const met& seen = report->second;
        if (seen.more_pages == 0) continue;
        // The JSON form's message stays the one its first page wrote, for
        // a reader that matches the two.
        text.append(key, 0, seen.head);
        if (json) {
            text += ",\"more_pages\":" + std::to_string(seen.more_pages);
            text.append(key, seen.head);
        } else {
            text += more_pages_text(seen.more_pages);
            text.append(key, seen.head + 1);
        }
    }
    return text;
}
