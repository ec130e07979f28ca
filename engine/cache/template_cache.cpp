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

kel_template_cache::kel_template_cache(kel_disk& disk) : disk_(disk), run_start_(kel_template_real_clock()) {}

kel_template_cache::~kel_template_cache() { disk_.written().listen(nullptr); }

void kel_template_cache::forget(kept_map::iterator found) {
    cost_ -= found->second.cost;
    kept_.erase(found);
}

// The whole file from its start, or null when it did not read as its status promised.
kel_template_bytes kel_template_cache::read_whole(std::FILE* file, std::size_t size) const {
    // One byte more than the status promised shows that the end is there.
    std::string bytes(size + 1, '\0');
    const ssize_t got = disk_.system().read_at(::fileno(file), bytes.data(), bytes.size(), 0);
    if (got < 0 || static_cast<std::size_t>(got) != size) return nullptr;
    bytes.resize(size);
    return std::make_shared<const std::string>(std::move(bytes));
}

// Bytes kept from a file that is then opened for writing stand no more for it.
void kel_template_cache::opened_for_writing(const std::optional<kel_file_identity>& file) {
    if (file)
        forget(*file);
    else
        forget_all();
}

void kel_template_cache::keep(const std::string& name, const kel_template_bytes& bytes, const struct stat& status) {
    disk_.written().listen(this);
    const std::size_t cost = name.size() + bytes->size() + cost_per_file;
    if (cost_ + cost > most_kept_bytes) forget_all();
    if (const auto found = kept_.find(name); found != kept_.end()) forget(found);
    kept_.emplace(name, kept_template{bytes, status, cost, disk_.written().created(), run_});
    cost_ += cost;
}

// Checked once a run: a file that another process changes during a run is
// seen by the next one, which spares a stat() of every kept part for every
// page of a site.
bool kel_template_cache::still_unchanged(const std::string& name, kept_template& kept) {
    if (kept.checked_in == run_) return true;
    struct stat now {};
    if (!disk_.system().take_status(name.c_str(), now) || !kel_template_unchanged(now, kept.status)) return false;
    kept.status = now;
    kept.checked_in = run_;
    return true;
}

kel_template_bytes kel_template_cache::find(const std::string& name, struct stat* status) {
    const auto found = kept_.find(name);
    if (found == kept_.end()) return nullptr;
    kept_template& kept = found->second;
    if (still_unchanged(name, kept) && !disk_.written().defers_into(kel_identity_of(kept.status), kept.open_since)) {
        if (status != nullptr) *status = kept.status;
        return kept.bytes;
    }
    forget(found);
    return nullptr;
}

kel_template_bytes kel_template_cache::take(const std::string& name, std::FILE* file, const struct stat& status) {
    if (!S_ISREG(status.st_mode) || status.st_size < 0) return nullptr;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > largest_kept_file || disk_.written().defers_into(kel_identity_of(status))) return nullptr;
    // The time is taken before the read, so that a change during the read
    // shows in the timestamps that the next use compares.
    if (!kel_template_trusted(status, clock_(), run_start_)) return nullptr;
    kel_template_bytes bytes = read_whole(file, static_cast<std::size_t>(size));
    if (bytes) keep(name, bytes, status);
    return bytes;
}

void kel_template_cache::forget(kel_file_identity file) {
    for (auto kept = kept_.begin(); kept != kept_.end();) {
        const auto next = std::next(kept);
        if (kel_identity_of(kept->second.status) == file) forget(kept);
        kept = next;
    }
}

void kel_template_cache::forget_all() {
    kept_.clear();
    cost_ = 0;
}

void kel_template_cache::check_missing() {
    if (disk_.written().created() == missing_as_of_) return;
    missing_.clear();
    missing_as_of_ = disk_.written().created();
}

bool kel_template_cache::known_missing(const std::string& name) {
    check_missing();
    return missing_.contains(name);
}

void kel_template_cache::note_missing(const std::string& name) {
    check_missing();
    missing_.insert(name);
}

void kel_template_cache::restart(kel_template_clock clock) {
    ++run_;
    missing_.clear();
    clock_ = clock;
    run_start_ = clock();
}

timespec kel_template_real_clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}
