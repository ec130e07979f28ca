// A directory run that stays: once every page is composed, it is told which
// files changed and composes again exactly the pages whose output can
// differ, so that the pages are always what a fresh run would write.
//
// What each page depends on is kept from its last composition: every file
// it opened and every name its include search looked at, and, when pages
// share the variable table, every answer the table gave it (kel_var_trace).
// A page is composed again when one of its files changed, or when the table
// it starts from gives another answer to one of its questions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compose_dir.h"
#include "kelvar_trace.h"
#include "page_run.h"
#include "use_sets.h"

struct kel_context;

// The one spelling of a path that a page's opening of a file and a
// directory watch's name for it both come to: lexically normal, without a
// trailing slash.
std::string kel_normal_path(std::string_view path);

// What one composition of the watch did.
struct kel_watch_outcome {
    std::size_t composed = 0;
    std::size_t failed = 0;
    // Shared tables: the pages whose steps a walk replayed, to learn
    // whether they do as they did, or to carry the table past them; not the
    // pages it went past at once.
    std::size_t replayed = 0;
    // Templates that are gone; their pages are left as they were.
    std::vector<std::string> deleted;
    // The source directory itself is gone: every template with it.
    bool source_gone = false;
};

class kel_site_watch {
public:
    kel_site_watch(kel_context& ctx, kel_compose_options options);
    ~kel_site_watch();
    kel_site_watch(const kel_site_watch&) = delete;
    kel_site_watch& operator=(const kel_site_watch&) = delete;

    // Composes every page, as a run does; nothing when the source directory
    // cannot be listed, which a located run reports.
    std::optional<kel_watch_outcome> compose_all();

    // Composes again what the change of the files at paths can change: each
    // was written, created, deleted or renamed. With listing_changed, the
    // source directory is listed again for templates added and removed.
    kel_watch_outcome changed(const std::vector<std::string>& paths, bool listing_changed);

    // Every directory that holds a file a page opened or a name it looked
    // at, and the source directory: where a change can change a page.
    const std::unordered_set<std::string>& directories() const { return directories_; }

    // Saves the table at a page once steps steps were taken since the last
    // save, in place of a spacing that grows with the table: a test's small
    // site then has walks that start from saved tables.
    void save_tables_every(std::size_t steps) { save_spacing_ = steps; }

    // How many texts the pages' steps name: the values and names of the
    // table they read and set, string temporaries among them.
    std::size_t step_texts() const { return texts_.count(); }

private:
    struct page;
    class batch;
    // What a name of files_ is to the run.
    enum class file_kind : std::uint8_t { used, source, page };

    void list(const kel_listed_pages& listed);
    std::uint32_t file_number(const std::string& path, file_kind kind);
    std::uint32_t normal_file_number(const std::string& normal, file_kind kind);
    void keep_uses(std::size_t index, const std::vector<std::uint32_t>& files);
    // Whether a page listed as a user of a set still uses it.
    bool still_uses(std::uint32_t user, std::uint32_t set) const;
    bool is_destination(const std::string& normal) const;
    void template_changed(std::uint32_t file);
    void follow_links(std::uint32_t file);
    bool link_at(const std::string& path);
    bool has_directory_at_or_below(const std::string& path) const;
    void file_changed(std::uint32_t file, std::vector<std::uint32_t>& changed_files);
    std::vector<std::size_t> pages_using(const std::vector<std::string>& paths);
    std::vector<std::size_t> still_there(const std::vector<std::size_t>& indexes);
    bool listing_can_differ(const std::vector<std::string>& paths) const;
    std::vector<std::size_t> walk_stops(const std::vector<std::size_t>& dirty_pages);
    kel_watch_outcome compose_again(const std::vector<std::size_t>& dirty_pages);
    void walk(const std::vector<std::size_t>& stops, const std::vector<std::size_t>& dirty_pages,
              kel_watch_outcome& outcome);
    void skip_to(std::size_t first, std::size_t to);
    // Composes the pages of indexes, which listed lists when given.
    kel_watch_outcome compose_listed(const std::vector<std::size_t>& indexes, const kel_listed_pages* listed = nullptr);
    void start_of_walk(std::size_t first);
    void page_begins(std::size_t index);

    kel_context& ctx_;
    kel_compose_options options_;
    // Whether a page's name tells from its directory and extension, which
    // the directories as folders allow: the pages' names are then not kept.
    bool destinations_by_name_;
    // The listing the pages are in, whose names are the pages' templates.
    kel_listed_pages listing_;
    std::vector<page> pages_;
    // The pages not composed since they were listed; and those that no
    // longer follow the page they followed before the last listing, until
    // the next walk, in order.
    std::vector<std::uint32_t> not_composed_;
    std::vector<std::size_t> moved_;
    std::optional<kel_page_run> run_;
    // Every name a page used, every template and every page, each once,
    // with what it is and the pages that used it.
    kel_text_pool files_;
    std::vector<file_kind> kinds_;
    std::vector<std::uint32_t> page_of_file_;  // a template's page, plus one; else 0
    // What each page used, but for its own template, and the pages that used each file.
    kel_use_sets use_sets_;
    std::unordered_set<std::string> directories_;
    // For a file that is a link's target, or a link on the way to one, the
    // names that lead to it; and which directories on the way are links.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> linked_from_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> hops_of_;  // the other way
    std::unordered_map<std::string, bool> directory_is_link_;
    // Shared tables only: the table's trace, the texts of the pages' steps,
    // and the table saved at the start of some pages, to start from.
    kel_var_trace trace_;
    kel_text_pool texts_{kel_text_pool::counting::held};
    std::map<std::size_t, kel_var_saved_table> saved_tables_;
    std::size_t steps_since_saved_ = 0;
    std::optional<std::size_t> save_spacing_;
};
