#include "jsbundle.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle_output.h"
#include "fopenmkdir.h"
#include "io_calls.h"
#include "same_file.h"
#include "unique_fd.h"

namespace {

// Owns what scandir returns.
class directory_listing {
public:
    explicit directory_listing(const char* dir) : count_(::scandir(dir, &entries_, nullptr, ::alphasort)) {}
    ~directory_listing() {
        for (int i = 0; i < count_; ++i) std::free(entries_[i]);
        std::free(entries_);
    }
    directory_listing(const directory_listing&) = delete;
    directory_listing& operator=(const directory_listing&) = delete;

    bool ok() const { return count_ >= 0; }
    int size() const { return count_; }
    const char* name(int i) const { return entries_[i]->d_name; }

private:
    dirent** entries_ = nullptr;
    int count_;
};

// Standard error, in order. The progress lines, one per file, wait in a
// buffer so that thousands of files do not cost thousands of writes, except
// on a terminal, where someone may be watching them.
class diagnostics {
public:
    diagnostics() : immediate_(::isatty(STDERR_FILENO) != 0) {}
    ~diagnostics() { flush(); }
    diagnostics(const diagnostics&) = delete;
    diagnostics& operator=(const diagnostics&) = delete;

    void progress(const std::string& name) {
        pending_ += "[jsbundle] bundling file ";
        pending_ += name;
        pending_ += '\n';
        if (immediate_ || pending_.size() >= limit) flush();
    }

    // Everything else is written at once, after the lines before it.
    template <typename... Args>
    void report(const char* format, Args... args) {
        flush();
        std::fprintf(stderr, format, args...);
    }

private:
    static constexpr std::size_t limit = 1 << 16;

    void flush() {
        if (pending_.empty()) return;
        std::fwrite(pending_.data(), 1, pending_.size(), stderr);
        pending_.clear();
    }

    bool immediate_;
    std::string pending_;
};

// True when path names the bundle being written, which must not be read into itself.
bool is_bundle_itself(const std::string& path, const kel_file_identity& bundle) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && kel_identity_of(s) == bundle;
}

// One run: the bundle, its identity and where the messages go.
struct bundle_run {
    bundle_output& output;
    const kel_file_identity bundle;
    diagnostics& messages;
};

void leave_out_bundle(const std::string& part_path, bundle_run& run) {
    run.messages.report("[jsbundle] bundle_js: leaving out %s: it is the bundle being written\n", part_path.c_str());
}

// A part path too long for the buffer it is built in is named and left out.
bool refuse_long_part(const std::string& name, const std::string& part_path, bundle_run& run) {
    if (is_bundle_itself(part_path, run.bundle)) {
        leave_out_bundle(part_path, run);
        return true;
    }
    run.messages.progress(name);
    run.messages.report("[jsbundle] bundle_js: part path %s is longer than %zu characters; left out\n",
                        part_path.c_str(), KEL_PART_PATH_LIMIT);
    return false;
}

// Adds one part, header and bytes, to the bundle; false when the part could
// not be opened or read. The part is opened first and its identity taken
// from the open file, so that the check against the bundle costs no
// lookup of its own.
bool bundle_part(const std::string& name, const std::string& part_path, bundle_run& run) {
    if (part_path.size() > KEL_PART_PATH_LIMIT) return refuse_long_part(name, part_path, run);
    const unique_fd part{::open(part_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!part) {
        const int open_errno = errno;
        if (is_bundle_itself(part_path, run.bundle)) {
            leave_out_bundle(part_path, run);
            return true;
        }
        run.messages.progress(name);
        run.messages.report("[jsbundle] bundle_js: cannot open %s: %s; left out\n", part_path.c_str(),
                            std::strerror(open_errno));
        return false;
    }
    struct stat s {};
    if (::fstat(part.get(), &s) == 0 && kel_identity_of(s) == run.bundle) {
        leave_out_bundle(part_path, run);
        return true;
    }
    run.messages.progress(name);
    run.output.append("\n/* ");
    run.output.append(part_path);
    run.output.append(" */\n");
    if (!run.output.append_file(part.get())) {
        run.messages.report("[jsbundle] bundle_js: could not read %s: %s\n", part_path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// A path as the directory that holds its last component and that component.
struct split_path {
    std::string directory;
    std::string name;
};

split_path split_at_last_slash(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// True when both paths reach their file through the same directory entry:
// the same name in the same directory, however the directory is spelled.
// The bundle's own entry in its source directory is such a part path.
bool same_directory_entry(const std::string& a, const std::string& b) {
    const split_path pa = split_at_last_slash(a);
    const split_path pb = split_at_last_slash(b);
    return pa.name == pb.name && same_file(pa.directory.c_str(), pb.directory.c_str());
}

bool is_symbolic_link(const char* path) {
    struct stat s {};
    return ::lstat(path, &s) == 0 && S_ISLNK(s.st_mode);
}

// The first size bytes of the file at path, or fewer when it is shorter;
// nothing when it cannot be read.
std::optional<std::string> first_bytes(const char* path, std::size_t size) {
    const unique_fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!file) return std::nullopt;
    std::string head(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read_some(file.get(), head.data() + got, size - got);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

// True when the file at path is a bundle of source_dir's files with
// extension, as a run before this one wrote it: empty, or beginning with a
// part's header, "\n/* ", source_dir and a bundled name, then " */\n". A
// source that begins so cannot be told from one, and is taken for one.
bool is_earlier_bundle(const char* path, const char* source_dir, std::string_view extension) {
    const std::string opening = std::string("\n/* ") + source_dir;
    const std::string_view closing = " */\n";
    const std::optional<std::string> head = first_bytes(path, opening.size() + NAME_MAX + closing.size());
    if (!head) return false;
    if (head->empty()) return true;
    if (!head->starts_with(opening)) return false;
    const std::size_t end = head->find(closing, opening.size());
    if (end == std::string::npos) return false;
    const std::string_view name = std::string_view(*head).substr(opening.size(), end - opening.size());
    return name.find_first_of("/\n") == std::string_view::npos && is_bundled_name(name, extension);
}

// The part path, if any, whose file the existing bundle would empty while
// the user holds it as a source: the bundle reached through another name,
// a hard link or a symbolic link, or else the bundle's own entry when the
// file there is no earlier bundle of these sources. A symbolic link to a
// bundle named directly (by a path whose last component is no link) is no
// source: that is the bundle under a second name, left out as the bundle
// is. A bundle path that is itself a link names a file whose real name may
// be anyone's, so every other way to it counts.
std::optional<std::string> source_behind_bundle(const std::string& bundle_path, const kel_file_identity& bundle,
                                                const char* source_dir, std::string_view extension,
                                                const std::vector<std::string>& names) {
    const bool bundle_is_link = is_symbolic_link(bundle_path.c_str());
    std::optional<std::string> own_entry;
    for (const std::string& name : names) {
        std::string part_path = source_dir + name;
        struct stat s {};
        if (::stat(part_path.c_str(), &s) != 0 || kel_identity_of(s) != bundle) continue;
        if (same_directory_entry(part_path, bundle_path)) {
            own_entry = std::move(part_path);
            continue;
        }
        if (!bundle_is_link && is_symbolic_link(part_path.c_str())) continue;
        return part_path;
    }
    if (own_entry && !is_earlier_bundle(own_entry->c_str(), source_dir, extension)) return own_entry;
    return std::nullopt;
}

}  // namespace

bool is_bundled_name(std::string_view name, std::string_view extension) {
    if (name == "." || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && name.substr(dot) == extension;
}

bool list_bundled_names(const char* source_dir, std::string_view extension, std::vector<std::string>& names) {
    const directory_listing listing(source_dir);
    if (!listing.ok()) return false;
    for (int i = 0; i < listing.size(); ++i) {
        if (is_bundled_name(listing.name(i), extension)) names.emplace_back(listing.name(i));
    }
    return true;
}

int bundle_js(const char* bundle_path, const char* source_dir, const char* extension) {
    // Opening the bundle empties it, so a bundle that is already a file is
    // held against the sources first; as it exists, the listing taken for
    // that is the one the bundle would find once open. Everything else
    // keeps the order of opening, then listing: an unlistable directory
    // still leaves an empty bundle behind.
    std::vector<std::string> names;
    bool listed = false;
    struct stat existing {};
    if (::stat(bundle_path, &existing) == 0 && S_ISREG(existing.st_mode) &&
        list_bundled_names(source_dir, extension, names)) {
        listed = true;
        if (const std::optional<std::string> source = source_behind_bundle(bundle_path, kel_identity_of(existing),
                                                                           source_dir, extension, names)) {
            std::fprintf(stderr, "[jsbundle] bundle_js: refusing to write %s: it is the source file %s\n", bundle_path,
                         source->c_str());
            return 1;
        }
    }

    file_ptr bundle = fopen_mkdir(bundle_path, "w");
    if (!bundle) {
        std::fprintf(stderr, "[jsbundle] bundle_js: cannot create %s: %s\n", bundle_path, std::strerror(errno));
        return 1;
    }
    struct stat bundle_stat {};
    if (::fstat(fileno(bundle.get()), &bundle_stat) != 0) {
        std::fprintf(stderr, "[jsbundle] bundle_js: cannot examine %s: %s\n", bundle_path, std::strerror(errno));
        return 1;
    }

    if (!listed && !list_bundled_names(source_dir, extension, names)) {
        std::fprintf(stderr, "[jsbundle] bundle_js: cannot list %s: %s\n", source_dir, std::strerror(errno));
        return 1;
    }

    // The stream only creates and closes the bundle; its bytes go straight
    // to the descriptor.
    diagnostics messages;
    bundle_output output(fileno(bundle.get()));
    bundle_run run{output, kel_identity_of(bundle_stat), messages};
    int status = 0;
    for (const std::string& name : names) {
        // No separator: the directory argument is taken as the user gave it.
        if (!bundle_part(name, source_dir + name, run)) status = 1;
    }

    const int write_errno = output.finish();
    if (!close_file(bundle) || write_errno != 0) {
        messages.report("[jsbundle] bundle_js: could not write %s: %s\n", bundle_path,
                        std::strerror(write_errno != 0 ? write_errno : errno));
        return 1;
    }
    return status;
}
