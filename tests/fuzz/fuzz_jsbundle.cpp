// Fuzz target: the bundler's choice and order of files.
//
// Input: one flag byte (bit 0: write the bundle inside the source directory,
// under a name that carries the extension), then the extension up to the
// first newline, then one file name per line, the first 16 of them taken.
// Each file holds its own name and a newline. The bundle must hold exactly the files whose extension
// matches, in byte order of their names, each after its header; a bundle path that is one of those
// files is refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "jsbundle.h"

namespace fs = std::filesystem;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

const fs::path& private_directory() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "kelmora-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(private_directory(), ignored);
        });
        return fs::path(pattern);
    }();
    return dir;
}

// Names a directory entry can have: no "/", no NUL, not "." or "..", at most 255 bytes.
bool is_file_name(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The rule, stated independently of the bundler's own code.
bool expect_bundled(std::string_view name, std::string_view extension) {
    const std::size_t dot = name.rfind('.');
    return name != "." && name != ".." && dot != std::string_view::npos && name.substr(dot) == extension;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool bundle_inside = (data[0] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t newline = std::min(rest.find('\n'), rest.size());
    const std::string extension(rest.substr(0, newline));
    rest.remove_prefix(std::min(newline + 1, rest.size()));
    if (extension.find('\0') != std::string::npos) return 0;

    const fs::path source = private_directory() / "src";
    std::error_code ignored;
    fs::remove_all(source, ignored);
    fs::remove(private_directory() / "bundle", ignored);
    fs::create_directories(source);
    std::set<std::string> names;  // std::string orders bytes as unsigned, as alphasort does in the C locale
    // Every file costs system calls: a few of them show the order as well as many.
    constexpr std::size_t max_names = 16;
    while (!rest.empty() && names.size() < max_names) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string name(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!is_file_name(name) || !names.insert(name).second) continue;
        std::ofstream(source / name, std::ios::binary) << name << '\n';
    }

    const std::string source_dir = source.string() + "/";
    const std::string bundle_name = "bundle" + extension;
    const bool inside = bundle_inside && is_file_name(bundle_name);
    const fs::path bundle = inside ? source / bundle_name : private_directory() / "bundle";
    std::string expected;
    bool complete = true;
    for (const std::string& name : names) {
        check(is_bundled_name(name, extension) == expect_bundled(name, extension));
        // A bundle made inside is not among names: it is never read into itself.
        if (!expect_bundled(name, extension)) continue;
        const std::string part = source_dir + name;
        if (part.size() > KEL_PART_PATH_LIMIT) {
            complete = false;
            continue;
        }
        expected += "\n/* " + part + " */\n" + name + "\n";
    }
    const int status = bundle_js(bundle.c_str(), source_dir.c_str(), extension.c_str());
    if (inside && names.contains(bundle_name) && expect_bundled(bundle_name, extension)) {
        // The bundle's path is a source, which holds its name: it is refused, and left as it was.
        check(status == 1);
        check(read_all(bundle) == bundle_name + "\n");
        return 0;
    }
    check(status == (complete ? 0 : 1));
    check(read_all(bundle) == expected);
    return 0;
}
