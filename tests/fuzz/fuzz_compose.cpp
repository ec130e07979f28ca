// Fuzz target: the composer over a template and the files it may include.
//
// Input: the template, then any number of files, each introduced by a line
// "%% NAME" (so the bytes "\n%% NAME\n" end the text before it). NAME is a
// relative path of letters, digits, ".", "_", "-" and "/"; other files are
// dropped. The files are held in memory, where the include command finds
// them by these names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "engine_sandbox.h"
#include "tape.h"

namespace {

constexpr std::string_view file_marker = "\n%% ";
constexpr std::size_t max_files = 8;

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
}

// No empty, "." or ".." component: each name is a relative path as a site would write it.
bool is_safe_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!is_name_char(c)) return false;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

struct split_input {
    std::string_view page;
    std::vector<fuzz_file> files;
};

split_input split(std::string_view data) {
    split_input result;
    std::size_t marker = data.find(file_marker);
    result.page = data.substr(0, marker);
    while (marker != std::string_view::npos) {
        const std::size_t name_start = marker + file_marker.size();
        const std::size_t name_end = std::min(data.find('\n', name_start), data.size());
        const std::size_t text_start = std::min(name_end + 1, data.size());
        marker = data.find(file_marker, text_start);
        const std::string_view name = data.substr(name_start, name_end - name_start);
        const std::string_view text = data.substr(text_start,
                                                  marker == std::string_view::npos ? marker : marker - text_start);
        if (result.files.size() < max_files && is_safe_name(name)) result.files.push_back({name, text});
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const split_input input = split({reinterpret_cast<const char*>(data), size});
    fuzz_input_scope scope(input.files.data(), input.files.size());
    kel_context& ctx = scope.context();
    // Inputs of odd length run with places and warnings, as --where runs.
    ctx.reporter.locating = size % 2 == 1;
    kel_in_stream in(input.page.data(), input.page.size());
    const kel_place page(ctx.reporter, "page.kel", &in);
    kel_out_stream out(kel_sink::capture);
    const int status = kel_compose_stream(ctx, in, out);
    out.flush();
    ctx.reporter.flush();
    // Every composition returns 0 and ends with the space that stands for its last character.
    if (status != 0 || !out.captured().ends_with(' ')) std::abort();
    return 0;
}
