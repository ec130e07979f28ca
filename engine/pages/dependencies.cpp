/*
 * Collects which files each page was composed from and turns the record into make rules. Control
 * comes in as events: begin_page starts a page, page_opened checks its output, and opened adds
 * files to the page begun last, so begin_page has to come first. Each new file name gets an index
 * shared by names_, listed_on_ and index_, and files_ holds those indexes page after page. Along
 * the way files are compared with the one the record would replace, and the first match is kept in
 * clash_. After the run, rules builds the text from the collected lists.
 */
#include "dependencies.h"

#include <string>
#include <utility>

#include "dependency_names.h"
#include "diagnostics.h"
#include "message_report.h"

namespace {

void put_name(std::string& out, std::string_view name, kel_dependency_role role) {
    // Every name was tried when it was opened, and a record with a name
    // that has no spelling is not written.
    kel_spell_dependency_name(name, role, out);
}

}  // namespace

kel_dependency_record::kel_dependency_record(kel_reporter& reporter, kel_file_system& files, const char* program,
                                             std::string file, std::optional<kel_file_identity> replaced)
    : reporter_(reporter), file_system_(files), program_(program), file_(std::move(file)), replaced_(replaced) {}

std::optional<kel_file_identity> kel_dependency_record::identity_at(std::string_view file) const {
    struct stat status {};
    // The view is copied because take_status needs a terminated string, and path_of gives views
    // into the middle of paths_.
    if (!file_system_.take_status(std::string(file).c_str(), status)) return std::nullopt;
    return kel_identity_of(status);
}

void kel_dependency_record::begin_page(std::string_view page) {
    // Both offsets are taken before anything of this page is added, so they mark where its path
    // and its files begin.
    pages_.push_back({paths_.size(), page.size(), files_.size()});
    paths_ += page;
}

void kel_dependency_record::page_opened(const struct stat& status) {
    // An empty replaced_ equals no identity, so without a file to replace this never matches.
    if (!pages_.empty() && !clash_ && replaced_ == kel_identity_of(status))
        clash_ = {kel_dependency_clash::page, std::string(path_of(pages_.size() - 1))};
}

std::uint32_t kel_dependency_record::name_index(std::string_view file, bool& added) {
    auto found = index_.find(file);
    added = found == index_.end();
    if (added) {
        const std::string& name = names_.emplace_back(file);
        // The key is a view of the string held in names_, not of the caller's file, which may not
        // outlive the call.
        found = index_.emplace(name, static_cast<std::uint32_t>(names_.size() - 1)).first;
        listed_on_.push_back(0);
    }
    return found->second;
}

void kel_dependency_record::check_name(std::string_view name, bool as_target) {
    std::string spelled;
    const auto role = as_target ? kel_dependency_role::target : kel_dependency_role::prerequisite;
    // Only the verdict counts here; the spelling is made again when the rules are written.
    if (kel_spell_dependency_name(name, role, spelled)) return;
    ++unwritable_;
    kel_diagnose<kel_message::dependency_name_unspellable>(reporter_, program_, file_.c_str(), kel_shown(name).c_str());
}

// A file met again is compared again only when its opener took its status:
// the same name may lead elsewhere by now, but then it was opened afresh.
void kel_dependency_record::compare(std::string_view file, const struct stat* status, bool added,
                                    kel_dependency_clash::kind what) {
    if (!replaced_ || clash_ || (!status && !added)) return;
    const std::optional<kel_file_identity> identity = status ? kel_identity_of(*status) : identity_at(file);
    if (identity == replaced_) clash_ = {what, std::string(file)};
}

void kel_dependency_record::opened(std::string_view file, const struct stat* status) {
    // A file opened before any page has no owner, and back() below needs a page.
    if (pages_.empty()) return;
    const bool first_of_page = files_.size() == pages_.back().first_file;
    // The page's own name is checked only once its template opens, as rules leaves out a page
    // without files.
    if (first_of_page) check_name(path_of(pages_.size() - 1), true);
    bool added = false;
    const std::uint32_t name = name_index(file, added);
    if (added) check_name(file, false);
    // This comes before the duplicate check below, so that a file opened again on the same page is
    // still compared when its status was taken.
    compare(file, status, added, first_of_page ? kel_dependency_clash::template_file : kel_dependency_clash::include);
    // With a, b, b opened on the first page and c, b on the second, files_ becomes 0 1 2 1: the
    // repeated b is dropped, but the second page lists it anew.
    if (listed_on_[name] == pages_.size()) return;
    listed_on_[name] = pages_.size();
    files_.push_back(name);
}

bool kel_dependency_record::composed_any() const { return !files_.empty(); }

std::optional<std::string> kel_dependency_record::page_at(kel_file_identity file) const {
    // Each path's status is taken afresh; a page that is not there yields no identity and so
    // cannot match.
    for (std::size_t page = 0; page < pages_.size(); ++page)
        if (identity_at(path_of(page)) == file) return std::string(path_of(page));
    return std::nullopt;
}

std::string_view kel_dependency_record::path_of(std::size_t page) const {
    return std::string_view(paths_).substr(pages_[page].path_at, pages_[page].path_size);
}

std::span<const std::uint32_t> kel_dependency_record::files_of(std::size_t page) const {
    // The last page has no successor to end its range, so it runs to the end of files_.
    const std::size_t end = page + 1 < pages_.size() ? pages_[page + 1].first_file : files_.size();
    return std::span(files_).subspan(pages_[page].first_file, end - pages_[page].first_file);
}

std::string kel_dependency_record::rules(bool shared_table) const {
    using enum kel_dependency_role;
    std::string out;
    // Pages whose template never opened composed nothing, and are left out.
    std::vector<std::size_t> composed;
    // The filter also keeps front() below from being called on an empty span.
    for (std::size_t page = 0; page < pages_.size(); ++page)
        if (!files_of(page).empty()) composed.push_back(page);
    std::vector<bool> named(names_.size(), false);  // a target or a template: no empty rule for it
    for (const std::size_t page : composed) {
        put_name(out, path_of(page), target);
        out += ':';
        for (const std::uint32_t file : files_of(page)) {
            out += ' ';
            put_name(out, names_[file], prerequisite);
        }
        out += '\n';
        named[files_of(page).front()] = true;
        if (const auto page_as_file = index_.find(path_of(page)); page_as_file != index_.end())
            named[page_as_file->second] = true;
    }
    // For a.html from a.tpl and h.inc, and b.html from b.tpl, this adds "a.html b.html: a.tpl
    // b.tpl" after the two pages' own rules; the loop below then adds "h.inc:". A single page
    // already lists its template.
    if (shared_table && composed.size() > 1) {
        for (const std::size_t page : composed) {
            if (page != composed.front()) out += ' ';
            put_name(out, path_of(page), target);
        }
        out += ':';
        for (const std::size_t page : composed) {
            out += ' ';
            put_name(out, names_[files_of(page).front()], prerequisite);
        }
        out += '\n';
    }
    // An empty rule for every included file, so that make does not stop at
    // a part that has been deleted since.
    for (std::size_t name = 0; name < names_.size(); ++name) {
        if (named[name]) continue;
        put_name(out, names_[name], target);
        out += ":\n";
    }
    return out;
}
