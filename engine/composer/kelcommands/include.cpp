#include "kelcommands/include.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "bounds.h"
#include "context.h"
#include "depth_guard.h"
#include "diagnostics.h"
#include "file_system.h"
#include "kelcommands.h"
#include "kelvar.h"
#include "memory_shortages.h"
#include "message_raise.h"
#include "tape.h"
#include "template_cache.h"
#include "written_files.h"

namespace {

int compose_included(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const kel_depth_guard level(ctx.include_depth);
    return kel_compose_stream(ctx, in, out);
}

// Why a search found nothing, as the message it raises.
enum class include_error { path_undefined, not_found };

// The notice goes into the document first, so that a reader of the page sees
// where the include failed; the diagnostic follows on standard error.
int report(kel_context& ctx, kel_out_stream& out, include_error error, const std::string& path) {
    if (error == include_error::path_undefined)
        kel_raise<kel_message::include_path_undefined>(ctx.reporter, out, path.c_str());
    else
        kel_raise<kel_message::include_not_found>(ctx.reporter, out, path.c_str());
    return -1;
}

// A candidate that is there but cannot be opened tells more than "not found".
int report_unopened(kel_context& ctx, kel_out_stream& out, const std::string& path, const std::string& candidate,
                    const char* reason) {
    kel_raise<kel_message::include_unopened>(ctx.reporter, out, path.c_str(), candidate.c_str(), reason);
    return -1;
}

// The candidate is the page being written, past the bytes it holds back:
// reading it would read a page cut short, and the page, written on, would
// destroy what was read.
int report_page_being_written(kel_context& ctx, kel_out_stream& out, const std::string& path,
                              const std::string& candidate) {
    kel_raise<kel_message::include_is_page_being_written>(ctx.reporter, out, path.c_str(), candidate.c_str());
    return -1;
}

int report_too_deep(kel_context& ctx, kel_out_stream& out, const std::string& path) {
    kel_raise<kel_message::includes_nested_too_deep>(ctx.reporter, out, path.c_str(), KEL_INCLUDE_NESTING_LIMIT);
    return -1;
}

// kel://v.../name names the variable name; only the v after the scheme counts.
std::optional<std::string_view> variable_name(std::string_view path) {
    constexpr std::string_view scheme = "kel://";
    if (!path.starts_with(scheme) || path.size() <= scheme.size() || path[scheme.size()] != 'v') return std::nullopt;
    const std::size_t slash = path.find('/', scheme.size() + 1);
    if (slash == std::string_view::npos) return std::nullopt;
    return path.substr(slash + 1);
}

// A private copy, so that the included text cannot change what is being read
// by setting the variable it came from.
std::optional<std::string> variable_text(kel_context& ctx, const std::string& path) {
    const std::optional<std::string_view> name = variable_name(path);
    if (!name) return std::nullopt;
    const char* value = kel_var_get(ctx.variables, std::string(*name).c_str());
    if (std::strncmp(value, KEL_UNDEFINED, std::strlen(KEL_UNDEFINED)) == 0) return std::nullopt;
    return std::string(value);
}

// A directory opens for reading on Linux but holds no template; skipping it
// lets the search go on to header.kel past a directory named header. A
// template kept from reading it before comes as its bytes, and a name found
// missing before, with no file created by the run since, is not tried again.
kel_opened_template open_template(kel_context& ctx, const std::string& name) {
    struct stat status {};
    if (kel_template_bytes kept = ctx.cache.find(name, &status)) return {nullptr, status, std::move(kept), 0};
    if (ctx.cache.known_missing(name)) return {nullptr, std::nullopt, nullptr, ENOENT};
    kel_opened_template opened = ctx.disk.regular_files_only ? ctx.disk.system().open_regular_template(name.c_str())
                                                             : ctx.disk.system().open_template(name.c_str());
    if (!opened.file && opened.error == ENOENT) ctx.cache.note_missing(name);
    if (!opened.file || !opened.status) return opened;
    if (S_ISDIR(opened.status->st_mode)) return {};
    if ((opened.bytes = ctx.cache.take(name, opened.file.get(), *opened.status))) opened.file.reset();
    return opened;
}

// Opening a name cut to the buffer would include some other file.
kel_opened_template open_built_name(kel_context& ctx, const std::string& name) {
    if (name.size() >= KEL_INCLUDE_NAME_BUFFER) return {};
    return open_template(ctx, name);
}

// Failures that only say that no file of that name is there.
bool is_missing(int error) { return error == 0 || error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// Entries are separated by single spaces; an empty entry stands for the path alone.
std::vector<std::string_view> search_path_entries(std::string_view search_path) {
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t space = search_path.find(' ');
        entries.push_back(search_path.substr(0, space));
        if (space == std::string_view::npos) return entries;
        search_path.remove_prefix(space + 1);
    }
}

struct search_result {
    kel_opened_template found;
    // The name that opened, kept only for places and dependency files: the
    // many includes of a plain run spare the copy.
    std::string found_name;
    // Every name tried, when diagnostics are to say so.
    std::vector<std::string> tried;
    std::optional<include_error> error;
    // The first candidate that is there but did not open, and why.
    std::string unopened;
    int unopened_error = 0;
    const char* unopened_reason = nullptr;
    // A candidate that opened and is not read: the page being written.
    std::string refused;
    // Found as the name itself, from the working directory, before the search path.
    bool found_before_search_path = false;
};

// Tries one candidate; true when it opened and ends the search.
bool try_candidate(kel_context& ctx, search_result& result, const std::string& name, bool built) {
    if (ctx.reporter.locating) result.tried.push_back(name);
    kel_opened_template file = built ? open_built_name(ctx, name) : open_template(ctx, name);
    if (file && file.status && !ctx.disk.written().opening_for_reading(*file.status)) {
        result.refused = name;
        return true;
    }
    if (file) {
        result.found = std::move(file);
        if (ctx.reporter.locating || ctx.composed_files != nullptr) result.found_name = name;
        return true;
    }
    if (ctx.composed_files != nullptr) ctx.composed_files->looked_for(name);
    if (result.unopened_error == 0 && !is_missing(file.error)) {
        result.unopened = name;
        result.unopened_error = file.error;
        result.unopened_reason = kel_unopened_reason(file);
    }
    return false;
}

search_result search_file(kel_context& ctx, const std::string& path) {
    search_result result;
    if (try_candidate(ctx, result, path, false) || try_candidate(ctx, result, path + ".kel", true)) {
        result.found_before_search_path = true;
        return result;
    }
    const std::string search_path = kel_var_get(ctx.variables, "kel_include_path");
    if (search_path == KEL_UNDEFINED) {
        result.error = include_error::path_undefined;
        return result;
    }
    const std::vector<std::string_view> entries = search_path_entries(search_path);
    // Later entries override earlier ones, so the search runs backwards.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::string name = std::string(*entry) + path;
        if (try_candidate(ctx, result, name, true) || try_candidate(ctx, result, name + ".kel", true)) return result;
    }
    result.error = include_error::not_found;
    return result;
}

// Tells which names a failed search tried, and from where relative ones lead.
void warn_tried(kel_context& ctx, const std::string& path, const std::vector<std::string>& tried) {
    std::string names;
    for (const std::string& name : tried) names += (names.empty() ? "\"" : ", \"") + kel_shown(name) + '"';
    std::error_code error;
    const std::string directory = std::filesystem::current_path(error).string();
    // The warning then names no directory, which memory to spare would have.
    if (error == std::errc::not_enough_memory) kel_note_memory_shortage();
    kel_warning_here<kel_warning::include_names_tried>(ctx.reporter, kel_shown(path).c_str(), names.c_str(),
                                                       error ? "(unknown)" : kel_shown(directory).c_str());
}

// A file of the search path that the include would open, were the name
// not found from the working directory first, or nothing. Only a warning
// asks, so the search path is taken again.
std::optional<std::string> hidden_on_search_path(kel_context& ctx, const std::string& path, const struct stat& found) {
    const std::string search_path = kel_var_get(ctx.variables, "kel_include_path");
    if (search_path == KEL_UNDEFINED) return std::nullopt;
    const std::vector<std::string_view> entries = search_path_entries(search_path);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        for (const std::string& name : {std::string(*entry) + path, std::string(*entry) + path + ".kel"}) {
            if (ctx.composed_files != nullptr) ctx.composed_files->looked_for(name);
            struct stat status {};
            if (!ctx.disk.system().take_status(name.c_str(), status) || S_ISDIR(status.st_mode)) continue;
            if (kel_identity_of(status) == kel_identity_of(found)) return std::nullopt;
            return name;
        }
    }
    return std::nullopt;
}

void warn_hidden(kel_context& ctx, const std::string& path, const search_result& result) {
    if (!result.found_before_search_path || !result.found.status) return;
    if (const std::optional<std::string> hidden = hidden_on_search_path(ctx, path, *result.found.status))
        kel_warning_here<kel_warning::include_hides_search_path>(
            ctx.reporter, kel_shown(path).c_str(), kel_shown(result.found_name).c_str(), kel_shown(*hidden).c_str());
}

bool is_page_template(kel_context& ctx, const std::optional<struct stat>& found) {
    const kel_in_stream* page = ctx.reporter.template_input();
    if (!found || page == nullptr) return false;
    const std::optional<kel_file_identity> template_file = page->file_identity();
    return template_file && *template_file == kel_identity_of(*found);
}

// Warns of an include that opens the template of the page it is in, or a
// part that is being included around it; true when it does. Such a file
// includes itself until the nesting bound stops it, and only the outermost
// of those levels, the first counted in the context's cycle depth, is warned of.
bool opens_itself(kel_context& ctx, const std::string& path, const search_result& result) {
    const bool page_template = is_page_template(ctx, result.found.status);
    if (!page_template && !ctx.reporter.including(result.found_name)) return false;
    if (ctx.cycle_depth == 0 && page_template)
        kel_warning_here<kel_warning::include_opens_page_template>(ctx.reporter, kel_shown(path).c_str(),
                                                                   kel_shown(result.found_name).c_str());
    else if (ctx.cycle_depth == 0)
        kel_warning_here<kel_warning::include_opens_itself>(ctx.reporter, kel_shown(path).c_str(),
                                                            kel_shown(result.found_name).c_str());
    return true;
}

// Warns of what the found file may not be meant to be, and counts the
// levels of a file composed inside itself.
void warn_found(kel_context& ctx, const std::string& path, const search_result& result,
                std::optional<kel_depth_guard>& cycle) {
    if (ctx.cycle_depth > 0) {
        cycle.emplace(ctx.cycle_depth);
        return;
    }
    warn_hidden(ctx, path, result);
    if (opens_itself(ctx, path, result)) cycle.emplace(ctx.cycle_depth);
}

// Composes in as an include named name, whose "?i" stands at command_at.
int compose_included_as(kel_context& ctx, const std::string& name, kel_in_stream& in, std::uint64_t command_at,
                        kel_out_stream& out) {
    const kel_place place(ctx.reporter, name, in, command_at);
    return compose_included(ctx, in, out);
}

int include(kel_context& ctx, const std::string& path, std::uint64_t command_at, kel_out_stream& out) {
    if (ctx.include_depth >= KEL_INCLUDE_NESTING_LIMIT) return report_too_deep(ctx, out, path);
    if (const std::optional<std::string> text = variable_text(ctx, path)) {
        kel_in_stream in(text->data(), text->size());
        return compose_included_as(ctx, path, in, command_at, out);
    }
    search_result result = search_file(ctx, path);
    if (!result.refused.empty()) return report_page_being_written(ctx, out, path, result.refused);
    if (!result.found && result.unopened_error != 0)
        return report_unopened(ctx, out, path, result.unopened, result.unopened_reason);
    if (!result.found) {
        report(ctx, out, *result.error, path);
        if (ctx.reporter.locating) warn_tried(ctx, path, result.tried);
        return -1;
    }
    if (ctx.composed_files != nullptr)
        ctx.composed_files->opened(result.found_name, result.found.status ? &*result.found.status : nullptr);
    std::optional<kel_depth_guard> cycle;
    if (ctx.reporter.locating) [[unlikely]]
        warn_found(ctx, path, result, cycle);
    if (const kel_template_bytes& kept = result.found.bytes) {
        kel_in_stream in(kept->data(), kept->size());
        return compose_included_as(ctx, result.found_name, in, command_at, out);
    }
    kel_in_stream in(ctx.disk, std::move(result.found.file));
    if (ctx.reporter.locating) in.keep_places();
    if (result.found.status) in.assume_status(*result.found.status);
    return compose_included_as(ctx, result.found_name, in, command_at, out);
}

}  // namespace

int kel_handle_include(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    // The '?' of the command, two bytes before its argument.
    const std::uint64_t command_at = in.position() >= 2 ? in.position() - 2 : 0;
    const std::string path = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const int status = include(ctx, path, command_at, out);
    out.flush();
    return status;
}
