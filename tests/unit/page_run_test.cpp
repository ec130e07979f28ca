// A run's templates found by their identities, as a page about to be
// written over one asks, after templates were saved by a rename, which
// gives them new identities.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "file_system.h"
#include "page_run.h"
#include "same_file.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

kel_file_identity identity_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return kel_identity_of(status);
}

// Saves the file as an editor does: a new file renamed over it.
void save_by_rename(scratch_dir& dir, const std::string& name) {
    dir.write(name + ".saving", "saved\n");
    fs::rename(dir / (name + ".saving"), dir / name);
}

TEST(page_run, finds_each_template_by_its_identity_after_saves_by_rename) {
    scratch_dir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back((dir / ("t" + std::to_string(i) + ".kel")).string());
        dir.write("t" + std::to_string(i) + ".kel", "template\n");
    }
    kel_file_system& files = kel_operating_system_files();
    kel_page_run run(paths);
    run.know_identities(files);
    // The first version lives on under another name, so that its identity
    // is not given to a later version.
    fs::create_hard_link(paths[0], dir / "first-version");
    const kel_file_identity first_before = identity_of(paths[0]);
    // Enough saves that the identities learnt since are sorted again.
    for (int save = 0; save < 200; ++save) {
        save_by_rename(dir, "t0.kel");
        run.template_changed(files, 0);
        if (save % 50 != 0 && save != 199) continue;
        EXPECT_EQ(run.template_at(files, identity_of(paths[0])), paths[0]) << "save " << save;
        EXPECT_EQ(run.template_at(files, identity_of(paths[2])), paths[2]) << "save " << save;
    }
    EXPECT_EQ(run.template_at(files, first_before), std::nullopt);
    // A template gone is found no more.
    fs::remove(paths[1]);
    const kel_file_identity second = {identity_of(paths[2]).device, 1};
    run.template_changed(files, 1);
    EXPECT_EQ(run.template_at(files, second), std::nullopt);
    EXPECT_EQ(run.template_at(files, identity_of(paths[2])), paths[2]);
}

}  // namespace
