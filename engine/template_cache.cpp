#include "template_cache.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "file_system.h"
#include "written_files.h"

namespace {

// File timestamps come from a clock that moves in ticks, so a change within
// the tick of a read could leave them as they were: bytes are trusted only
// from a file unchanged for longer than this before they were read.
constexpr std::int64_t trust_margin_ns = 100'000'000;
// Bounds that keep a composition's memory small; a kept file costs a little
// more than its name and bytes.
constexpr std::size_t largest_kept_file = 1 << 20;
constexpr std::size_t most_kept_bytes = 4 << 20;
constexpr std::size_t cost_per_file = 128;

struct kept_template {
    kel_template_bytes bytes;
    struct stat status;
    std::size_t cost;
    std::uint64_t open_since;  // kel_created_files() when it was read
};

// The run is the process, so that every file it writes is changed after the run started.
const timespec process_started = kel_template_real_clock();

struct template_cache {
    std::unordered_map<std::string, kept_template> kept;
    std::size_t cost = 0;
    kel_template_clock clock = kel_template_real_clock;
    timespec run_start = process_started;
};

template_cache& cache() {
    static template_cache the_cache;
    return the_cache;
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool kel_template_unchanged(const struct stat& now, const struct stat& then) {
    return S_ISREG(now.st_mode) && kel_identity_of(now) == kel_identity_of(then) && now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim) && same_time(now.st_ctim, then.st_ctim);
}

bool kel_template_trusted(const struct stat& status, const timespec& read_at, const timespec& run_start) {
    const std::int64_t latest_change = std::max(nanoseconds(status.st_ctim), nanoseconds(status.st_mtim));
    return latest_change < std::min(nanoseconds(run_start), nanoseconds(read_at)) - trust_margin_ns;
}

namespace {

void forget(std::unordered_map<std::string, kept_template>::iterator found) {
    cache().cost -= found->second.cost;
    cache().kept.erase(found);
}

// The whole file from its start, or null when it did not read as its status promised.
kel_template_bytes read_whole(std::FILE* file, std::size_t size) {
    // One byte more than the status promised shows that the end is there.
    std::string bytes(size + 1, '\0');
    const ssize_t got = kel_files().read_at(::fileno(file), bytes.data(), bytes.size(), 0);
    if (got < 0 || static_cast<std::size_t>(got) != size) return nullptr;
    bytes.resize(size);
    return std::make_shared<const std::string>(std::move(bytes));
}

// Bytes kept from a file that is then opened for writing stand no more for it.
void forget_written_file(const std::optional<kel_file_identity>& file) {
    if (file)
        kel_template_cache_forget(*file);
    else
        kel_template_cache_forget_all();
}

void keep(const std::string& name, const kel_template_bytes& bytes, const struct stat& status) {
    template_cache& c = cache();
    kel_listen_for_written_files(forget_written_file);
    const std::size_t cost = name.size() + bytes->size() + cost_per_file;
    if (c.cost + cost > most_kept_bytes) kel_template_cache_forget_all();
    if (const auto found = c.kept.find(name); found != c.kept.end()) forget(found);
    c.kept.emplace(name, kept_template{bytes, status, cost, kel_created_files()});
    c.cost += cost;
}

}  // namespace

kel_template_bytes kel_template_cache_find(const std::string& name, struct stat* status) {
    template_cache& c = cache();
    const auto found = c.kept.find(name);
    if (found == c.kept.end()) return nullptr;
    struct stat now {};
    if (kel_files().take_status(name.c_str(), now) && kel_template_unchanged(now, found->second.status) &&
        !kel_defers_into(kel_identity_of(now), found->second.open_since)) {
        if (status != nullptr) *status = now;
        return found->second.bytes;
    }
    forget(found);
    return nullptr;
}

kel_template_bytes kel_template_cache_take(const std::string& name, std::FILE* file, const struct stat& status) {
    if (!S_ISREG(status.st_mode) || status.st_size < 0) return nullptr;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > largest_kept_file || kel_defers_into(kel_identity_of(status))) return nullptr;
    // The time is taken before the read, so that a change during the read
    // shows in the timestamps that the next use compares.
    if (!kel_template_trusted(status, cache().clock(), cache().run_start)) return nullptr;
    kel_template_bytes bytes = read_whole(file, static_cast<std::size_t>(size));
    if (bytes) keep(name, bytes, status);
    return bytes;
}

void kel_template_cache_forget(kel_file_identity file) {
    template_cache& c = cache();
    for (auto kept = c.kept.begin(); kept != c.kept.end();) {
        const auto next = std::next(kept);
        if (kel_identity_of(kept->second.status) == file) forget(kept);
        kept = next;
    }
}

void kel_template_cache_forget_all() {
    cache().kept.clear();
    cache().cost = 0;
}

void kel_template_cache_restart(kel_template_clock clock) {
    kel_template_cache_forget_all();
    cache().clock = clock;
    cache().run_start = clock();
}

timespec kel_template_real_clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}
