#include "jsbundle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "fopenmkdir.h"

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

struct file_identity {
    dev_t device;
    ino_t inode;
};

bool is_same_file(const struct stat& s, const file_identity& id) {
    return s.st_dev == id.device && s.st_ino == id.inode;
}

// True when path names the bundle being written, which must not be read into itself.
bool is_bundle_itself(const std::string& path, const file_identity& bundle) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && is_same_file(s, bundle);
}

// Copies the whole of part to bundle; false when reading part failed.
bool copy_part(std::FILE* part, std::FILE* bundle) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, part)) > 0) std::fwrite(buffer, 1, n, bundle);
    return !std::ferror(part);
}

// Adds one part, header and bytes, to the bundle; false when the part could
// not be opened or read.
bool bundle_part(const std::string& part_path, std::FILE* bundle) {
    if (part_path.size() > part_path_limit) {
        std::fprintf(stderr, "[jsbundle] bundle_js: part path %s is longer than %zu characters; left out\n",
                     part_path.c_str(), part_path_limit);
        return false;
    }
    file_ptr part{std::fopen(part_path.c_str(), "r")};
    if (!part) {
        std::fprintf(stderr, "[jsbundle] bundle_js: cannot open %s: %s; left out\n", part_path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::fprintf(bundle, "\n/* %s */\n", part_path.c_str());
    if (!copy_part(part.get(), bundle)) {
        std::fprintf(stderr, "[jsbundle] bundle_js: could not read %s: %s\n", part_path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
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
    const file_identity bundle_id{bundle_stat.st_dev, bundle_stat.st_ino};

    std::vector<std::string> names;
    if (!list_bundled_names(source_dir, extension, names)) {
        std::fprintf(stderr, "[jsbundle] bundle_js: cannot list %s: %s\n", source_dir, std::strerror(errno));
        return 1;
    }

    int status = 0;
    for (const std::string& name : names) {
        // No separator: the directory argument is taken as the user gave it.
        const std::string part_path = source_dir + name;
        if (is_bundle_itself(part_path, bundle_id)) {
            std::fprintf(stderr, "[jsbundle] bundle_js: leaving out %s: it is the bundle being written\n",
                         part_path.c_str());
            continue;
        }
        std::fprintf(stderr, "[jsbundle] bundling file %s\n", name.c_str());
        if (!bundle_part(part_path, bundle.get())) status = 1;
    }

    const int write_errno = std::ferror(bundle.get()) ? errno : 0;
    if (!close_file(bundle) || write_errno != 0) {
        std::fprintf(stderr, "[jsbundle] bundle_js: could not write %s: %s\n", bundle_path,
                     std::strerror(write_errno != 0 ? write_errno : errno));
        return 1;
    }
    return status;
}
