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
    // The set of the files it used, but for its own template: in use_sets_.
    std::uint32_t uses = kel_use_sets::none;
    // Shared tables: what the page did with the table, and the table it began with.
    std::vector<kel_var_step> steps;
    kel_var_fingerprint start;
    bool composed = false;  // since it was listed
};

// The pages of one composition, recorded as they are composed, on whichever
// thread composes them.
class kel_site_watch::batch final : public kel_page_observer {
public:
    batch(kel_site_watch& watch, std::vector<std::size_t> indexes) : watch_(watch), indexes_(std::move(indexes)) {}

    ~batch() { settle_texts(); }
    batch(const batch&) = delete;
    batch& operator=(const batch&) = delete;

    void composing(kel_context& ctx, std::size_t i) override {
        ctx.composed_files = recorder_for(i);
        if (watch_.options_.tables == kel_page_tables::isolated) return;
        settle_texts();
        page& composed = watch_.pages_[indexes_[i]];
        watch_.page_begins(indexes_[i]);
        // The texts the page's last steps named are let go once its new
        // steps hold theirs: most are the same texts.
        previous_steps_ = std::exchange(composed.steps, {});
        recording_ = indexes_[i];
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
        settle_texts();
    }

    kel_listed_pages listed() const {
        const kel_compose_options& options = watch_.options_;
        kel_listed_pages pages(options.source, options.destination, options.extension);
        for (const std::size_t index : indexes_) pages.add(watch_.listing_.name(index));
        return pages;
    }

    // How many were composed: all of them, but for a run that a stop ended.
    std::size_t count() const { return count_; }

private:
    // Keeps what the page used, its template first, as soon as it is
    // composed: a site's names are kept once, by number.
    // A recorder for each page being composed, not for every page of the
    // batch: a first composition has a million.
    page_recorder* recorder_for(std::size_t i) {
        const std::lock_guard lock(mutex_);
        return &recorders_.try_emplace(i).first->second;
    }

    void keep_uses(std::size_t i) {
        page& composed = watch_.pages_[indexes_[i]];
        std::vector<std::string> names;
        {
            const std::lock_guard lock(mutex_);
            const auto recorder = recorders_.find(i);
            names = std::move(recorder->second.names);
            recorders_.erase(recorder);
        }
        std::ranges::sort(names);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const std::string source = kel_normal_path(watch_.listing_.source(indexes_[i]));
        std::vector<std::uint32_t> uses;
        const std::lock_guard lock(mutex_);
        const std::uint32_t own = watch_.normal_file_number(source, file_kind::source);
        for (const std::string& name : names)
            if (const std::uint32_t file = watch_.normal_file_number(name, file_kind::used); file != own)
                uses.push_back(file);
        std::ranges::sort(uses);
        uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
        watch_.keep_uses(indexes_[i], uses);
        composed.composed = true;
    }

    // The recorded page's steps hold their texts, and its last steps let
    // theirs go; the texts that no step names are forgotten.
    void settle_texts() {
        if (!recording_) return;
        kel_text_pool& texts = watch_.texts_;
        kel_var_step_texts(watch_.pages_[*recording_].steps, [&](std::uint32_t text) { texts.hold(text); });
        kel_var_step_texts(previous_steps_, [&](std::uint32_t text) { texts.release(text); });
        texts.forget_unheld();
        std::vector<kel_var_step>().swap(previous_steps_);
        recording_.reset();
    }

    kel_site_watch& watch_;
    std::vector<std::size_t> indexes_;
    std::optional<std::size_t> recording_;
    std::vector<kel_var_step> previous_steps_;
    // Nodes, which stay where they are while others come and go.
    std::unordered_map<std::size_t, page_recorder> recorders_;
    std::mutex mutex_;
    std::atomic<std::size_t> count_{0};
};

kel_site_watch::kel_site_watch(kel_context& ctx, kel_compose_options options)
    : ctx_(ctx),
      options_(std::move(options)),
      destinations_by_name_((options_.destination.empty() || options_.destination.ends_with('/')) &&
                            (options_.source.empty() || options_.source.ends_with('/'))) {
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
        if (kind == file_kind::used && is_destination(normal)) kind = file_kind::page;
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

bool kel_site_watch::still_uses(std::uint32_t user, std::uint32_t set) const {
    return user < pages_.size() && pages_[user].uses == set;
}

// The page now uses the set of these files, and no longer the set it used.
void kel_site_watch::keep_uses(std::size_t index, const std::vector<std::uint32_t>& files) {
    page& composed = pages_[index];
    const std::uint32_t set = use_sets_.hold(files);
    if (composed.uses != kel_use_sets::none) use_sets_.release(composed.uses);
    if (set != composed.uses)
        use_sets_.add_user(set, static_cast<std::uint32_t>(index),
                           [this](std::uint32_t user, std::uint32_t of) { return still_uses(user, of); });
    composed.uses = set;
}

// Whether a name is the page of a listed template: in the destination
// directory, with the pages' extension, and a template of its stem listed.
bool kel_site_watch::is_destination(const std::string& normal) const {
    if (!destinations_by_name_) return false;
    const std::string directory = kel_normal_path(options_.destination.empty() ? "." : options_.destination);
    std::string_view name = normal;
    if (directory != ".") {
        if (!beneath(directory, normal)) return false;
        name.remove_prefix(directory.size() + 1);
    }
    if (name.find('/') != std::string_view::npos || !name.ends_with(options_.extension)) return false;
    name.remove_suffix(options_.extension.size());
    for (const char* extension : {".kel", ".kelmora"}) {
        const std::optional<std::uint32_t> source =
            files_.find(kel_normal_path(options_.source + std::string(name) + extension));
        if (source && page_of_file_[*source] != 0) return true;
    }
    return false;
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

void kel_site_watch::list(const kel_listed_pages& listed) {
    // Each page keeps what it did, found by its template's name, and the
    // table saved at its start: a page that still follows the page it
    // followed begins where it began, unless a page before it changed the
    // table, which the next walk finds.
    const kel_listed_pages old_listing = std::exchange(listing_, listed);
    std::unordered_map<std::string_view, std::size_t> was_at;
    was_at.reserve(pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i) was_at.emplace(old_listing.name(i), i);
    std::vector<page> old = std::exchange(pages_, {});
    std::vector<std::size_t> now_at(old.size(), SIZE_MAX);
    pages_.reserve(listed.size());
    use_sets_.forget_users();
    std::ranges::fill(page_of_file_, 0);
    moved_.clear();
    not_composed_.clear();
    std::size_t previous = SIZE_MAX;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        page& added = pages_.emplace_back();
        const auto found = was_at.find(listed.name(i));
        const std::size_t before = found == was_at.end() ? SIZE_MAX : found->second;
        if (before != SIZE_MAX) {
            added = std::move(old[before]);
            now_at[before] = i;
        }
        if (!added.composed) not_composed_.push_back(static_cast<std::uint32_t>(i));
        if (before == SIZE_MAX || (i == 0 ? before != 0 : previous == SIZE_MAX || previous + 1 != before))
            moved_.push_back(i);
        previous = before;
        const std::uint32_t source = file_number(listed.source(i), file_kind::source);
        page_of_file_[source] = static_cast<std::uint32_t>(i + 1);
        // A page's own name is kept only where a page used it, or where no
        // name can be told a page's from its directory and extension.
        if (!destinations_by_name_) {
            file_number(listed.destination(i), file_kind::page);
        } else if (const std::optional<std::uint32_t> used = files_.find(kel_normal_path(listed.destination(i)))) {
            kinds_[*used] = file_kind::page;
        }
        if (added.uses != kel_use_sets::none)
            use_sets_.add_user(added.uses, static_cast<std::uint32_t>(i),
                               [this](std::uint32_t user, std::uint32_t of) { return still_uses(user, of); });
    }
    for (std::size_t before = 0; before < old.size(); ++before) {
        if (now_at[before] != SIZE_MAX) continue;
        kel_var_step_texts(old[before].steps, [&](std::uint32_t text) { texts_.release(text); });
        if (old[before].uses != kel_use_sets::none) use_sets_.release(old[before].uses);
    }
    std::map<std::size_t, kel_var_saved_table> saved;
    for (auto& [at, table] : saved_tables_)
        if (at < now_at.size() && now_at[at] != SIZE_MAX && !std::ranges::binary_search(moved_, now_at[at]))
            saved.emplace(now_at[at], std::move(table));
    saved_tables_ = std::move(saved);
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
    // Every page was new: what listed them as such goes.
    std::vector<std::size_t>().swap(moved_);
    std::erase_if(not_composed_, [&](std::uint32_t i) { return pages_[i].composed; });
    not_composed_.shrink_to_fit();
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
        // Only a directory that holds a directory of the known names can
        // hold one of them: a save's temporary file looks at no other name.
        if (!has_directory_at_or_below(changed)) continue;
        for (std::uint32_t number = 0; number < files_.size(); ++number)
            if (beneath(changed, files_.text(number))) file_changed(number, changed_files);
    }
    std::vector<std::size_t> dirty;
    for (const std::uint32_t file : changed_files) {
        if (page_of_file_[file] != 0) dirty.push_back(page_of_file_[file] - 1);
        use_sets_.for_users_of(file, [&](std::uint32_t user, std::uint32_t set) {
            if (pages_[user].uses == set) dirty.push_back(user);
        });
    }
    std::erase_if(not_composed_, [&](std::uint32_t i) { return pages_[i].composed; });
    dirty.insert(dirty.end(), not_composed_.begin(), not_composed_.end());
    std::ranges::sort(dirty);
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    return dirty;
}

// The pages of indexes whose templates are there; the others are left as
// they are until the listing tells they are gone.
std::vector<std::size_t> kel_site_watch::still_there(const std::vector<std::size_t>& indexes) {
    std::vector<std::size_t> there;
    for (const std::size_t index : indexes) {
        if (!entry_gone(ctx_.disk.system(), listing_.source(index))) {
            there.push_back(index);
        } else {
            pages_[index].composed = false;
            not_composed_.push_back(static_cast<std::uint32_t>(index));
        }
    }
    return there;
}

kel_watch_outcome kel_site_watch::changed(const std::vector<std::string>& paths, bool listing_changed) {
    // Kept templates are read afresh: the cache trusts no file changed since its run began.
    ctx_.cache.restart(kel_template_real_clock);
    std::vector<std::string> deleted;
    bool source_gone = false;
    if (listing_changed && listing_can_differ(paths)) {
        // A source directory that is gone lists nothing: its pages are left.
        source_gone = directory_gone(ctx_.disk.system(), options_.source);
        const std::optional<kel_listed_pages> listed = source_gone ? kel_listed_pages{}
                                                                   : kel_list_pages(ctx_, options_.source.c_str(),
                                                                                    options_.destination.c_str(),
                                                                                    options_.extension.c_str());
        if (listed) {
            std::unordered_set<std::string_view> still;
            for (std::size_t i = 0; i < listed->size(); ++i) still.insert(listed->name(i));
            for (std::size_t i = 0; i < listing_.size(); ++i)
                if (!still.contains(listing_.name(i))) deleted.push_back(listing_.source(i));
            list(*listed);
        }
    }
    kel_watch_outcome outcome = compose_again(pages_using(paths));
    outcome.deleted = std::move(deleted);
    outcome.source_gone = source_gone;
    run_->know_identities(ctx_.disk.system());
    return outcome;
}

// Whether the entries that came or went can change the listing: a
// template saved by writing another file and renaming it over the
// template's name (as many editors and sed -i save) is still where it was
// in the listing, as the entry of its name is kept; it changed, as a
// template written in place does. A name that is now there and was not
// listed, or was listed and is gone, or a change of the directory itself,
// lists the directory again.
bool kel_site_watch::listing_can_differ(const std::vector<std::string>& paths) const {
    const std::string source = kel_normal_path(options_.source.empty() ? "." : options_.source);
    for (const std::string& path : paths) {
        const std::string changed = kel_normal_path(path);
        if (changed == source || beneath(changed, source)) return true;
        if (directory_of(changed) != source) continue;
        if (!kel_is_template_name(fs::path(changed).filename().string())) continue;
        const std::optional<std::uint32_t> file = files_.find(changed);
        const bool listed = file && page_of_file_[*file] != 0;
        struct stat status {};
        const bool there = ctx_.disk.system().take_link_status(changed.c_str(), status);
        if (listed != there || (there && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))) return true;
    }
    return false;
}

// The pages to visit after a change, in order: those dirty and those that
// no longer follow the page they followed in the listing.
std::vector<std::size_t> kel_site_watch::walk_stops(const std::vector<std::size_t>& dirty_pages) {
    std::vector<std::size_t> stops;
    stops.reserve(dirty_pages.size() + moved_.size());
    std::ranges::merge(dirty_pages, moved_, std::back_inserter(stops));
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    return stops;
}

kel_watch_outcome kel_site_watch::compose_again(const std::vector<std::size_t>& dirty_pages) {
    if (options_.tables == kel_page_tables::isolated) {
        const std::vector<std::size_t> there = still_there(dirty_pages);
        return there.empty() ? kel_watch_outcome{} : compose_listed(there);
    }
    // Shared tables: from the first page that can differ, each page is
    // composed again when dirty, or replayed on the table it now starts
    // from. A clean page that begins on the table it began on last time
    // does as it did, and so do the clean pages that follow it as they
    // followed it then: the walk goes past them at once, to the next page
    // to visit, on the table that page began on last time. It ends at such
    // a page with none to visit after it.
    const std::vector<std::size_t> stops = walk_stops(dirty_pages);
    kel_watch_outcome outcome;
    if (stops.empty() || stops.front() >= pages_.size()) return outcome;
    walk(stops, dirty_pages, outcome);
    moved_.clear();
    return outcome;
}

void kel_site_watch::walk(const std::vector<std::size_t>& stops, const std::vector<std::size_t>& dirty_pages,
                          kel_watch_outcome& outcome) {
    start_of_walk(stops.front());
    auto stop = stops.begin();
    for (std::size_t i = stops.front(); i < pages_.size() && !kel_stop_requested();) {
        while (stop != stops.end() && *stop < i) ++stop;
        const bool visit = stop != stops.end() && *stop == i;
        const bool dirty = visit && std::ranges::binary_search(dirty_pages, i);
        page& next = pages_[i];
        const bool as_recorded = next.composed && trace_.fingerprint() == next.start;
        if (as_recorded && !visit) {
            if (stop == stops.end()) break;
            skip_to(i, *stop);
            i = *stop;
            continue;
        }
        if (!dirty && next.composed) {
            page_begins(i);
            steps_since_saved_ += next.steps.size();
            ++outcome.replayed;
            if (kel_var_replay(ctx_.variables, next.steps, texts_, !as_recorded)) {
                ++i;
                continue;
            }
        }
        // The dirty pages that follow are composed with it, in one batch:
        // a part that every page includes costs what a run costs.
        std::vector<std::size_t> run{i};
        if (dirty) {
            auto after = std::ranges::upper_bound(dirty_pages, i);
            while (after != dirty_pages.end() && *after == run.back() + 1) run.push_back(*after++);
        }
        const std::vector<std::size_t> there = still_there(run);
        if (!there.empty()) {
            const kel_watch_outcome composed = compose_listed(there);
            outcome.composed += composed.composed;
            outcome.failed += composed.failed;
        }
        i = run.back() + 1;
    }
}

// The pages from first up to to begin on the tables they began on last
// time, and do as they did: the table is put as it was when to began last
// time, from the last table saved on the way, or else by their changes
// alone. Nothing of theirs is looked at but their changes.
void kel_site_watch::skip_to(std::size_t first, std::size_t to) {
    // The page to may be new here, or follow another page: then its own
    // start is not the table it will begin on, but the start of the page
    // before it is.
    const bool known_start = pages_[to].composed && !std::ranges::binary_search(moved_, to);
    const std::size_t end = known_start ? to : to - 1;
    auto saved = saved_tables_.upper_bound(end);
    std::size_t from = first;
    if (saved != saved_tables_.begin() && (--saved)->first > first) {
        from = saved->first;
        kel_var_load(ctx_.variables, saved->second);
    }
    for (std::size_t i = from; i < end; ++i) kel_var_replay_changes(ctx_.variables, pages_[i].steps, texts_);
    trace_.assume(pages_[end].start, ctx_.variables);
    if (!known_start) kel_var_replay(ctx_.variables, pages_[end].steps, texts_, false);
}

// Puts the table as it was when page first began, as a walk goes past
// clean pages: from the nearest table saved before it, or the empty table.
void kel_site_watch::start_of_walk(std::size_t first) {
    // The pages before the first page to visit do as they did.
    kel_var_clear(ctx_.variables);
    if (first > 0) skip_to(0, first);
    steps_since_saved_ = 0;
}

// A page begins on the table as it is now: its start is noted, and now and
// then the table is saved, so that a walk never replays far to begin. A
// table saved at a page stays as long as the page begins on it.
void kel_site_watch::page_begins(std::size_t index) {
    page& begun = pages_[index];
    const kel_var_fingerprint now = trace_.fingerprint();
    const bool as_before = begun.composed && begun.start == now;
    begun.start = now;
    const auto saved = saved_tables_.find(index);
    if (saved != saved_tables_.end()) {
        if (!as_before) saved->second = kel_var_save(ctx_.variables);
        steps_since_saved_ = 0;
        return;
    }
    const std::size_t spacing =
        save_spacing_.value_or(4096 + 4 * static_cast<std::size_t>(kel_variables_count(ctx_.variables)));
    if (index > 0 && steps_since_saved_ < spacing) return;
    saved_tables_.emplace(index, kel_var_save(ctx_.variables));
    steps_since_saved_ = 0;
}
