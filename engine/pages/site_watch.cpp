#include "site_watch.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "context.h"
#include "kelvar.h"
#include "template_cache.h"

namespace {

// The one spelling of a path that both a page's opening of a file and the
// directory watch's name for it come to.
std::string normal_path(std::string_view path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string directory_of(const std::string& normal) {
    const std::string parent = std::filesystem::path(normal).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Told of every file a page opens and every name its include search looks at.
class page_recorder final : public kel_composed_files {
public:
    void begin_page(std::string_view) override {}
    void page_opened(const struct stat&) override {}
    void opened(std::string_view file, const struct stat*) override { names.emplace_back(file); }
    void looked_for(std::string_view name) override { names.emplace_back(name); }

    std::vector<std::string> names;
};

}  // namespace

struct kel_site_watch::page {
    std::string source;
    std::string destination;
    std::vector<std::uint32_t> uses;  // numbers in files_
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
        keep_uses(i);
        if (watch_.options_.tables == kel_page_tables::isolated) return;
        watch_.trace_.record_into(nullptr, nullptr);
        std::vector<kel_var_step>& steps = watch_.pages_[indexes_[i]].steps;
        steps.shrink_to_fit();
        watch_.steps_since_saved_ += steps.size();
    }

    kel_listed_pages listed() const {
        kel_listed_pages pages;
        for (const std::size_t index : indexes_) {
            pages.sources.push_back(watch_.pages_[index].source);
            pages.destinations.push_back(watch_.pages_[index].destination);
        }
        return pages;
    }

private:
    // Keeps what the page used, its template first, as soon as it is
    // composed: a site's names are kept once, by number.
    void keep_uses(std::size_t i) {
        page& composed = watch_.pages_[indexes_[i]];
        std::vector<std::uint32_t> uses;
        {
            const std::lock_guard lock(mutex_);
            uses.push_back(watch_.file_number(composed.source));
            for (const std::string& name : recorders_[i].names) uses.push_back(watch_.file_number(name));
        }
        recorders_[i].names = {};
        std::ranges::sort(uses);
        uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
        uses.shrink_to_fit();
        composed.uses = std::move(uses);
        composed.composed = true;
    }

    kel_site_watch& watch_;
    std::vector<std::size_t> indexes_;
    std::vector<page_recorder> recorders_;
    std::mutex mutex_;
};

kel_site_watch::kel_site_watch(kel_context& ctx, kel_watch_options options) : ctx_(ctx), options_(std::move(options)) {
    if (options_.tables == kel_page_tables::isolated) return;
    ctx_.variables.trace = &trace_;
    trace_.recount(ctx_.variables);
}

kel_site_watch::~kel_site_watch() {
    if (ctx_.variables.trace == &trace_) ctx_.variables.trace = nullptr;
}

std::uint32_t kel_site_watch::file_number(const std::string& path) {
    const std::string normal = normal_path(path);
    const std::uint32_t number = files_.number_of(normal);
    directories_.insert(directory_of(normal));
    return number;
}

void kel_site_watch::list(const kel_listed_pages& listed) {
    std::unordered_map<std::string, page> old;
    for (page& kept : pages_) old.emplace(kept.source, std::move(kept));
    pages_.clear();
    destinations_.clear();
    page_of_source_.clear();
    for (std::size_t i = 0; i < listed.sources.size(); ++i) {
        page& added = pages_.emplace_back();
        if (auto found = old.find(listed.sources[i]); found != old.end()) added = std::move(found->second);
        added.source = listed.sources[i];
        added.destination = listed.destinations[i];
        destinations_.insert(normal_path(added.destination));
        page_of_source_.emplace(normal_path(added.source), i);
    }
    run_.emplace(listed.sources);
    directories_.insert(normal_path(options_.source_dir.empty() ? "." : options_.source_dir));
}

std::optional<kel_watch_outcome> kel_site_watch::compose_all() {
    const std::optional<kel_listed_pages> listed = kel_list_pages(
        ctx_, options_.source_dir.c_str(), options_.destination_dir.c_str(), options_.extension.c_str());
    if (!listed) return std::nullopt;
    list(*listed);
    std::vector<std::size_t> every(pages_.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    kel_watch_outcome outcome = compose_listed(every);
    // While the watch waits: the next change then asks no template its identity.
    run_->know_identities(ctx_.disk.system());
    return outcome;
}

kel_watch_outcome kel_site_watch::compose_listed(const std::vector<std::size_t>& indexes) {
    batch pages(*this, indexes);
    kel_watch_outcome outcome;
    outcome.composed = indexes.size();
    outcome.failed = kel_compose_pages(ctx_, pages.listed(), *run_, options_.tables, options_.jobs, &pages);
    return outcome;
}

// The pages that used a file at one of paths, or below one of them: a
// directory created, deleted or renamed changes every name beneath it.
std::vector<bool> kel_site_watch::pages_using(const std::vector<std::string>& paths) {
    std::vector<bool> file_changed(files_.size(), false);
    for (const std::string& path : paths) {
        const std::string changed = normal_path(path);
        if (destinations_.contains(changed)) continue;  // written by the watch itself
        if (const auto template_page = page_of_source_.find(changed); template_page != page_of_source_.end())
            run_->template_changed(ctx_.disk.system(), pages_[template_page->second].source);
        if (const std::optional<std::uint32_t> file = files_.find(changed)) {
            file_changed[*file] = true;
            continue;
        }
        for (std::uint32_t number = 0; number < files_.size(); ++number) {
            const std::string_view file = files_.text(number);
            if (file.size() > changed.size() && file[changed.size()] == '/' && file.starts_with(changed))
                file_changed[number] = true;
        }
    }
    std::vector<bool> dirty(pages_.size(), false);
    for (std::size_t i = 0; i < pages_.size(); ++i)
        dirty[i] = !pages_[i].composed ||
                   std::ranges::any_of(pages_[i].uses, [&](std::uint32_t use) { return file_changed[use]; });
    return dirty;
}

kel_watch_outcome kel_site_watch::changed(const std::vector<std::string>& paths, bool listing_changed) {
    // Kept templates are read afresh: the cache trusts no file changed since its run began.
    ctx_.cache.restart(kel_template_real_clock);
    std::vector<std::string> deleted;
    std::size_t first_moved = pages_.size();
    if (listing_changed) {
        const std::optional<kel_listed_pages> listed = kel_list_pages(
            ctx_, options_.source_dir.c_str(), options_.destination_dir.c_str(), options_.extension.c_str());
        if (listed) {
            std::unordered_set<std::string> still(listed->sources.begin(), listed->sources.end());
            for (const page& old : pages_)
                if (!still.contains(old.source)) deleted.push_back(old.source);
            std::vector<std::string> before;
            for (const page& old : pages_) before.push_back(old.source);
            list(*listed);
            first_moved = 0;
            while (first_moved < before.size() && first_moved < pages_.size() &&
                   before[first_moved] == pages_[first_moved].source)
                ++first_moved;
        }
    }
    const std::vector<bool> dirty = pages_using(paths);
    kel_watch_outcome outcome = compose_again(dirty, first_moved);
    outcome.deleted = std::move(deleted);
    run_->know_identities(ctx_.disk.system());
    return outcome;
}

kel_watch_outcome kel_site_watch::compose_again(const std::vector<bool>& dirty, std::size_t first_moved) {
    if (options_.tables == kel_page_tables::isolated) {
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < pages_.size(); ++i)
            if (dirty[i]) indexes.push_back(i);
        return indexes.empty() ? kel_watch_outcome{} : compose_listed(indexes);
    }
    // Shared tables: from the first page that can differ, each page is
    // composed again, or replayed on the table it now starts from, up to
    // where the table is again as the last composition left it with no
    // page to compose after.
    const auto first_dirty = static_cast<std::size_t>(std::ranges::find(dirty, true) - dirty.begin());
    const std::size_t first = std::min({first_moved, first_dirty, pages_.size()});
    std::size_t last_dirty = first;
    for (std::size_t i = first; i < pages_.size(); ++i)
        if (dirty[i]) last_dirty = i;
    kel_watch_outcome outcome;
    if (first == pages_.size()) return outcome;
    start_of_walk(first);
    for (std::size_t i = first; i < pages_.size(); ++i) {
        page& next = pages_[i];
        const bool as_recorded = next.composed && trace_.fingerprint() == next.start;
        if (as_recorded && !dirty[i] && i > last_dirty) break;
        if (!dirty[i] && next.composed) {
            page_begins(i);
            if (kel_var_replay(ctx_.variables, next.steps, texts_, !as_recorded)) continue;
        }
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
