#include "site_watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "context.h"
#include "kelvar.h"
#include "stop_signals.h"
#include "template_cache.h"

std::string kel_normal_path(std::string_view path) {
    // Most names are plain already: no "." or ".." part, no doubled slash.
    const bool plain = !path.empty() && path != "." && path != ".." && !path.starts_with("./") &&
                       !path.starts_with("../") && !path.ends_with("/") && !path.ends_with("/.") &&
                       !path.ends_with("/..") && path.find("//") == std::string_view::npos &&
                       path.find("/./") == std::string_view::npos && path.find("/../") == std::string_view::npos;
    if (plain) return std::string(path);
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

namespace {

namespace fs = std::filesystem;

std::string directory_of(const std::string& normal) {
    const std::string parent = fs::path(normal).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Whether the normal name file is beneath the directory path.
bool beneath(std::string_view path, std::string_view file) {
    if (path == ".") return !file.starts_with("/") && file != ".";
    return file.size() > path.size() && file[path.size()] == '/' && file.starts_with(path);
}

// Whether the template at path is gone: one deleted just after the listing
// is not composed, as its page would be cut to nothing.
bool entry_gone(kel_file_system& files, const std::string& path) {
    struct stat status {};
    return !files.take_link_status(path.c_str(), status) && (errno == ENOENT || errno == ENOTDIR);
}

bool directory_gone(kel_file_system& files, const std::string& path) {
    struct stat status {};
    return !files.take_status(path.empty() ? "." : path.c_str(), status) && (errno == ENOENT || errno == ENOTDIR);
}

// Told of every file a page opens and every name its include search looks at.
class page_recorder final : public kel_composed_files {
public:
    void begin_page(std::string_view) override {}
    void page_opened(const struct stat&) override {}
    void opened(std::string_view file, const struct stat*) override { names.push_back(kel_normal_path(file)); }
    void looked_for(std::string_view name) override { names.push_back(kel_normal_path(name)); }

    std::vector<std::string> names;
};

}  // namespace

struct kel_site_watch::page {
    std::string source;
    std::vector<std::uint32_t> uses;  // numbers in files_, in order
    // Shared tables: what the page did with the table, and the table it began with.
    std::vector<kel_var_step> steps;
    kel_var_fingerprint start;
    bool composed = false;  // since it was listed
};

// The pages of one composition, recorded as they are composed, on whichever
// thread composes them.
class kel_site_watch::batch final : public kel_page_observer {
public:
    batch(kel_site_watch& watch, std::vector<std::size_t> indexes)
        : watch_(watch), indexes_(std::move(indexes)), recorders_(indexes_.size()) {}

    void composing(kel_context& ctx, std::size_t i) override {
        ctx.composed_files = &recorders_[i];
        if (watch_.options_.tables == kel_page_tables::isolated) return;
        page& composed = watch_.pages_[indexes_[i]];
        watch_.page_begins(indexes_[i]);
        composed.steps.clear();
        watch_.trace_.record_into(&composed.steps, &watch_.texts_);
    }

    void composed(kel_context& ctx, std::size_t i, bool) override {
        ctx.composed_files = nullptr;
        ++count_;
        keep_uses(i);
        if (watch_.options_.tables == kel_page_tables::isolated) return;
        watch_.trace_.record_into(nullptr, nullptr);
        std::vector<kel_var_step>& steps = watch_.pages_[indexes_[i]].steps;
        steps.shrink_to_fit();
        watch_.steps_since_saved_ += steps.size();
    }

    kel_listed_pages listed() const {
        const kel_compose_options& options = watch_.options_;
        kel_listed_pages pages(options.source, options.destination, options.extension);
        for (const std::size_t index : indexes_)
            pages.add(std::string_view(watch_.pages_[index].source).substr(options.source.size()));
        return pages;
    }

    // How many were composed: all of them, but for a run that a stop ended.
    std::size_t count() const { return count_; }

private:
    // Keeps what the page used, its template first, as soon as it is
    // composed: a site's names are kept once, by number.
    void keep_uses(std::size_t i) {
        page& composed = watch_.pages_[indexes_[i]];
        std::vector<std::string>& names = recorders_[i].names;
        std::ranges::sort(names);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const std::string source = kel_normal_path(composed.source);
        std::vector<std::uint32_t> uses;
        const std::lock_guard lock(mutex_);
        uses.push_back(watch_.normal_file_number(source, file_kind::source));
        for (const std::string& name : names) uses.push_back(watch_.normal_file_number(name, file_kind::used));
        std::vector<std::string>().swap(names);
        std::ranges::sort(uses);
        uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
        uses.shrink_to_fit();
        watch_.add_users(indexes_[i], composed.uses, uses);
        composed.uses = std::move(uses);
        composed.composed = true;
    }

    kel_site_watch& watch_;
    std::vector<std::size_t> indexes_;
    std::vector<page_recorder> recorders_;
    std::mutex mutex_;
    std::atomic<std::size_t> count_{0};
};

kel_site_watch::kel_site_watch(kel_context& ctx, kel_compose_options options)
    : ctx_(ctx), options_(std::move(options)) {
    if (options_.tables == kel_page_tables::isolated) return;
    ctx_.variables.trace = &trace_;
    trace_.recount(ctx_.variables);
}

kel_site_watch::~kel_site_watch() {
    if (ctx_.variables.trace == &trace_) ctx_.variables.trace = nullptr;
}

std::uint32_t kel_site_watch::file_number(const std::string& path, file_kind kind) {
    return normal_file_number(kel_normal_path(path), kind);
}

std::uint32_t kel_site_watch::normal_file_number(const std::string& normal, file_kind kind) {
    const std::uint32_t number = files_.number_of(normal);
    if (number == kinds_.size()) {
        kinds_.push_back(kind);
        page_of_file_.push_back(0);
        if (kind != file_kind::page) {
            directories_.insert(directory_of(normal));
            follow_links(number);
        }
    } else if (kind != file_kind::used) {
        kinds_[number] = kind;
    }
    return number;
}

// Each page is listed as a user of the files it now uses and did not before;
// a file's list can name pages that no longer use it, which a change of the
// file then finds out.
void kel_site_watch::add_users(std::size_t index, const std::vector<std::uint32_t>& before,
                               const std::vector<std::uint32_t>& now) {
    for (const std::uint32_t file : now)
        if (page_of_file_[file] != index + 1 && !std::ranges::binary_search(before, file))
            users_[file].push_back(static_cast<std::uint32_t>(index));
}

// The run learns the template's identity again, so that no page is written over it.
void kel_site_watch::template_changed(std::uint32_t file) {
    if (page_of_file_[file] != 0) run_->template_changed(ctx_.disk.system(), page_of_file_[file] - 1);
}

bool kel_site_watch::link_at(const std::string& path) {
    struct stat status {};
    return ctx_.disk.system().take_link_status(path.c_str(), status) && S_ISLNK(status.st_mode);
}

// A name that leads through links changes when a link on the way or the
// file it ends at changes, though the events come from their directories:
// each of them is a name of its own, watched, that leads back to this one.
void kel_site_watch::follow_links(std::uint32_t file) {
    // Where the links led before is no longer this name's concern.
    if (const auto before = hops_of_.find(file); before != hops_of_.end()) {
        for (const std::uint32_t hop : before->second) std::erase(linked_from_[hop], file);
        hops_of_.erase(before);
    }
    const std::string name(files_.text(file));
    std::vector<std::string> hops;
    for (fs::path at = fs::path(name).parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
        const auto [known, added] = directory_is_link_.try_emplace(at.string(), false);
        if (added) known->second = link_at(known->first);
        if (known->second) hops.push_back(known->first);
    }
    std::error_code error;
    fs::path link = name;
    for (int followed = 0; followed < 40 && link_at(link.string()); ++followed) {
        const fs::path target = fs::read_symlink(link, error);
        if (error) break;
        const fs::path from = link.has_parent_path() ? link.parent_path() : fs::path(".");
        link = target.is_absolute() ? target : fs::weakly_canonical(from, error) / target;
        hops.push_back(link.string());
    }
    if (hops.empty()) return;
    const fs::path end = fs::weakly_canonical(name, error);
    if (!error) hops.push_back(end.string());
    for (const std::string& hop : hops) {
        const std::string normal = kel_normal_path(hop);
        const std::uint32_t number = files_.number_of(normal);
        if (number == kinds_.size()) {
            kinds_.push_back(file_kind::used);
            page_of_file_.push_back(0);
            directories_.insert(directory_of(normal));
        }
        if (number == file) continue;
        std::vector<std::uint32_t>& names = linked_from_[number];
        if (std::ranges::find(names, file) != names.end()) continue;
        names.push_back(file);
        hops_of_[file].push_back(number);
    }
}

std::string kel_site_watch::destination_of(const page& listed) const {
    std::string name = listed.source.substr(options_.source.size());
    name.erase(name.rfind('.'));
    return options_.destination + name + options_.extension;
}

void kel_site_watch::list(const kel_listed_pages& listed) {
    std::unordered_map<std::string, page> old;
    for (page& kept : pages_) old.emplace(kept.source, std::move(kept));
    pages_.clear();
    pages_.reserve(listed.size());
    users_.clear();
    std::ranges::fill(page_of_file_, 0);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        page& added = pages_.emplace_back();
        std::string path = listed.source(i);
        if (auto found = old.find(path); found != old.end()) added = std::move(found->second);
        added.source = std::move(path);
        const std::uint32_t source = file_number(added.source, file_kind::source);
        page_of_file_[source] = static_cast<std::uint32_t>(i + 1);
        file_number(listed.destination(i), file_kind::page);
        for (const std::uint32_t file : added.uses)
            if (file != source) users_[file].push_back(static_cast<std::uint32_t>(i));
    }
    run_.emplace(listed);
    directories_.insert(kel_normal_path(options_.source.empty() ? "." : options_.source));
}

std::optional<kel_watch_outcome> kel_site_watch::compose_all() {
    const std::optional<kel_listed_pages> listed = kel_list_pages(
        ctx_, options_.source.c_str(), options_.destination.c_str(), options_.extension.c_str());
    if (!listed) return std::nullopt;
    list(*listed);
    std::vector<std::size_t> every(pages_.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    kel_watch_outcome outcome = compose_listed(every, &*listed);
    // While the watch waits: the next change then asks no template its identity.
    run_->know_identities(ctx_.disk.system());
    return outcome;
}

kel_watch_outcome kel_site_watch::compose_listed(const std::vector<std::size_t>& indexes,
                                                 const kel_listed_pages* listed) {
    batch pages(*this, indexes);
    kel_watch_outcome outcome;
    // A listing of every page is not made twice: a site's pages are many.
    const kel_listed_pages own = listed == nullptr ? pages.listed() : kel_listed_pages{};
    outcome.failed = kel_compose_pages(ctx_, listed == nullptr ? own : *listed, *run_, options_, &pages);
    outcome.composed = pages.count();
    return outcome;
}

bool kel_site_watch::has_directory_at_or_below(const std::string& path) const {
    return std::ranges::any_of(
        directories_, [&](const std::string& directory) { return directory == path || beneath(path, directory); });
}

// A file changed, and with it every name that leads to it through links;
// its links are followed again, as they may lead elsewhere now.
void kel_site_watch::file_changed(std::uint32_t file, std::vector<std::uint32_t>& changed_files) {
    if (kinds_[file] == file_kind::page) return;  // written by the watch itself
    if (kinds_[file] == file_kind::source) template_changed(file);
    changed_files.push_back(file);
    follow_links(file);
    const auto names = linked_from_.find(file);
    if (names == linked_from_.end()) return;
    for (const std::uint32_t name : std::vector<std::uint32_t>(names->second)) {
        if (kinds_[name] == file_kind::source) template_changed(name);
        changed_files.push_back(name);
        follow_links(name);
    }
}

// The pages that used a file at one of paths, or below one of them (a
// directory created, deleted or renamed changes every name beneath it), and
// the pages not composed since they were listed, in order.
std::vector<std::size_t> kel_site_watch::pages_using(const std::vector<std::string>& paths) {
    std::vector<std::uint32_t> changed_files;
    for (const std::string& path : paths) {
        const std::string changed = kel_normal_path(path);
        directory_is_link_.erase(changed);
        const std::optional<std::uint32_t> file = files_.find(changed);
        if (file) file_changed(*file, changed_files);
        if (file && !has_directory_at_or_below(changed)) continue;
        for (std::uint32_t number = 0; number < files_.size(); ++number)
            if (beneath(changed, files_.text(number))) file_changed(number, changed_files);
    }
    std::vector<std::size_t> dirty;
    for (const std::uint32_t file : changed_files) {
        if (page_of_file_[file] != 0) dirty.push_back(page_of_file_[file] - 1);
        const auto users = users_.find(file);
        if (users == users_.end()) continue;
        for (const std::uint32_t user : users->second)
            if (std::ranges::binary_search(pages_[user].uses, file)) dirty.push_back(user);
    }
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (!pages_[i].composed) dirty.push_back(i);
    std::ranges::sort(dirty);
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    return dirty;
}

// The pages of indexes whose templates are there; the others are left as
// they are until the listing tells they are gone.
std::vector<std::size_t> kel_site_watch::still_there(const std::vector<std::size_t>& indexes) {
    std::vector<std::size_t> there;
    for (const std::size_t index : indexes) {
        if (!entry_gone(ctx_.disk.system(), pages_[index].source))
            there.push_back(index);
        else
            pages_[index].composed = false;
    }
    return there;
}

kel_watch_outcome kel_site_watch::changed(const std::vector<std::string>& paths, bool listing_changed) {
    // Kept templates are read afresh: the cache trusts no file changed since its run began.
    ctx_.cache.restart(kel_template_real_clock);
    std::vector<std::string> deleted;
    std::size_t first_moved = pages_.size();
    std::size_t last_moved = 0;
    bool source_gone = false;
    if (listing_changed) {
        // A source directory that is gone lists nothing: its pages are left.
        source_gone = directory_gone(ctx_.disk.system(), options_.source);
        const std::optional<kel_listed_pages> listed = source_gone ? kel_listed_pages{}
                                                                   : kel_list_pages(ctx_, options_.source.c_str(),
                                                                                    options_.destination.c_str(),
                                                                                    options_.extension.c_str());
        if (listed) {
            std::unordered_set<std::string> still;
            for (std::size_t i = 0; i < listed->size(); ++i) still.insert(listed->source(i));
            std::vector<std::string> before;
            for (const page& old : pages_) {
                before.push_back(old.source);
                if (!still.contains(old.source)) deleted.push_back(old.source);
            }
            list(*listed);
            first_moved = 0;
            while (first_moved < before.size() && first_moved < pages_.size() &&
                   before[first_moved] == pages_[first_moved].source)
                ++first_moved;
            last_moved = last_page_moved(before);
        }
    }
    kel_watch_outcome outcome = compose_again(pages_using(paths), first_moved, last_moved);
    outcome.deleted = std::move(deleted);
    outcome.source_gone = source_gone;
    run_->know_identities(ctx_.disk.system());
    return outcome;
}

// The last page that no longer follows the page it followed in before, or
// 0: a page after it begins where the table was left for it last time, but
// for the pages composed again before it.
std::size_t kel_site_watch::last_page_moved(const std::vector<std::string>& before) const {
    std::unordered_map<std::string_view, std::size_t> was_at;
    for (std::size_t i = 0; i < before.size(); ++i) was_at.emplace(before[i], i);
    for (std::size_t i = pages_.size(); i-- > 0;) {
        const auto at = was_at.find(pages_[i].source);
        if (at == was_at.end()) return i;
        if (i == 0) return at->second == 0 ? 0 : i;
        const auto previous = was_at.find(pages_[i - 1].source);
        if (previous == was_at.end() || previous->second + 1 != at->second) return i;
    }
    return 0;
}

kel_watch_outcome kel_site_watch::compose_again(const std::vector<std::size_t>& dirty_pages, std::size_t first_moved,
                                                std::size_t last_moved) {
    if (options_.tables == kel_page_tables::isolated) {
        const std::vector<std::size_t> there = still_there(dirty_pages);
        return there.empty() ? kel_watch_outcome{} : compose_listed(there);
    }
    // Shared tables: from the first page that can differ, each page is
    // composed again, or replayed on the table it now starts from, up to
    // where the table is again as the last composition left it with no
    // page to compose after.
    const std::size_t first =
        std::min({first_moved, dirty_pages.empty() ? pages_.size() : dirty_pages.front(), pages_.size()});
    kel_watch_outcome outcome;
    if (first == pages_.size()) return outcome;
    const std::size_t last_dirty = std::max(dirty_pages.empty() ? first : dirty_pages.back(), last_moved);
    std::vector<bool> dirty(pages_.size(), false);
    for (const std::size_t i : dirty_pages) dirty[i] = true;
    start_of_walk(first);
    for (std::size_t i = first; i < pages_.size() && !kel_stop_requested(); ++i) {
        page& next = pages_[i];
        const bool as_recorded = next.composed && trace_.fingerprint() == next.start;
        if (as_recorded && !dirty[i] && i > last_dirty) break;
        if (!dirty[i] && next.composed) {
            page_begins(i);
            if (kel_var_replay(ctx_.variables, next.steps, texts_, !as_recorded)) continue;
        }
        if (still_there({i}).empty()) continue;
        const kel_watch_outcome one = compose_listed({i});
        outcome.composed += one.composed;
        outcome.failed += one.failed;
    }
    return outcome;
}

// Puts the table as it was when page first began: the nearest table saved
// at or before it, and the pages in between replayed, as they were
// composed.
void kel_site_watch::start_of_walk(std::size_t first) {
    auto saved = saved_tables_.upper_bound(first);
    std::size_t from = 0;
    if (saved == saved_tables_.begin()) {
        kel_var_clear(ctx_.variables);
    } else {
        --saved;
        from = saved->first;
        kel_var_load(ctx_.variables, saved->second);
    }
    for (std::size_t i = from; i < first; ++i) kel_var_replay(ctx_.variables, pages_[i].steps, texts_, false);
    steps_since_saved_ = 0;
}

// A page begins on the table as it is now: its start is noted, and now and
// then the table is saved, so that a walk never replays far to begin.
void kel_site_watch::page_begins(std::size_t index) {
    pages_[index].start = trace_.fingerprint();
    saved_tables_.erase(index);
    const std::size_t spacing = 4096 + 4 * static_cast<std::size_t>(kel_variables_count(ctx_.variables));
    if (index > 0 && steps_since_saved_ < spacing) return;
    saved_tables_.emplace(index, kel_var_save(ctx_.variables));
    steps_since_saved_ = 0;
}
