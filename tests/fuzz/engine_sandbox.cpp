#include "engine_sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "kelvar.h"
#include "randstring.h"
#include "tape.h"

namespace fs = std::filesystem;

// The real functions behind the linker's --wrap of each one.
extern "C" {
std::FILE* __real_fopen(const char* path, const char* mode);
const char* __real__Z11kel_var_getPKc(const char* name);
int __real__Z11kel_var_setPKcS0_(const char* name, const char* value);
int __real__Z22kel_var_remove_orphansv();
int __real__Z18kel_compose_streamR13kel_in_streamR14kel_out_stream(kel_in_stream& in, kel_out_stream& out);
}

namespace {

// In units of about one slot comparison or one byte: some hundreds of
// commands or compositions, a few milliseconds under instrumentation, and
// room for nesting to the engine's bounds (256 commands, 64 includes). The
// fuzzer favours inputs that run long, so this bounds its speed:
// KELMORA_FUZZ_BUDGET_LOG2 trades depth for speed (14 runs several times
// faster, and reaches the bounds only through arguments).
std::size_t budget_from_environment() {
    const char* log2 = std::getenv("KELMORA_FUZZ_BUDGET_LOG2");
    const int shift = log2 != nullptr ? std::atoi(log2) : 17;
    return std::size_t{1} << std::clamp(shift, 8, 30);
}

const std::size_t work_budget = budget_from_environment();
std::size_t work_left = work_budget;

// Charges cost to the budget; false once it is spent.
bool spend(std::size_t cost) {
    if (cost > work_left) {
        work_left = 0;
        return false;
    }
    work_left -= cost;
    return true;
}

std::size_t slots() { return kel_variables_count(); }

// Reading may only reach the files the input wrote: no absolute path, no way up.
bool stays_inside(std::string_view path) {
    if (path.starts_with('/')) return false;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (path.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

fs::path& private_directory() {
    static fs::path dir;
    return dir;
}

void remove_private_directory() {
    std::error_code ignored;
    fs::remove_all(private_directory(), ignored);
}

void enter_private_directory() {
    if (!private_directory().empty()) return;
    std::string pattern = (fs::temp_directory_path() / "kelmora-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) std::abort();
    private_directory() = pattern;
    std::atexit(remove_private_directory);
}

}  // namespace

extern "C" {

std::FILE* __wrap_fopen(const char* path, const char* mode) {
    if (std::strcmp(mode, "r") == 0 && !stays_inside(path)) {
        errno = ENOENT;
        return nullptr;
    }
    return __real_fopen(path, mode);
}

const char* __wrap__Z11kel_var_getPKc(const char* name) {
    if (!spend(slots() + std::strlen(name))) return KEL_UNDEFINED;
    const char* value = __real__Z11kel_var_getPKc(name);
    return spend(std::strlen(value)) ? value : KEL_UNDEFINED;
}

int __wrap__Z11kel_var_setPKcS0_(const char* name, const char* value) {
    if (!spend(slots() + std::strlen(name) + std::strlen(value))) return -1;
    return __real__Z11kel_var_setPKcS0_(name, value);
}

// A sweep looks at every slot, and compares each temporary with every slot.
int __wrap__Z22kel_var_remove_orphansv() {
    if (!spend(slots())) return 0;
    return __real__Z22kel_var_remove_orphansv();
}

int __wrap__Z18kel_compose_streamR13kel_in_streamR14kel_out_stream(kel_in_stream& in, kel_out_stream& out) {
    if (!spend(1024)) return -1;
    const int status = __real__Z18kel_compose_streamR13kel_in_streamR14kel_out_stream(in, out);
    spend(static_cast<std::size_t>(in.position()));
    return status;
}

}  // extern "C"

void fuzz_prepare_directory(const fuzz_file* files, std::size_t count) {
    enter_private_directory();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(".", ignored)) fs::remove_all(entry.path(), ignored);
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path path(std::string(files[i].name));
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
        if (std::FILE* f = __real_fopen(path.c_str(), "w")) {
            std::fwrite(files[i].text.data(), 1, files[i].text.size(), f);
            std::fclose(f);
        }
    }
}

void fuzz_begin_input() {
    kel_var_reset_table();
    // The first call seeds from the clock; reseeding after it makes every run alike.
    static const bool seeded = !randstring(1).empty();
    (void)seeded;
    std::srand(1);
    work_left = work_budget;
}
