// What a watch says when it meets a bound on inotify: the setting in force
// (the user namespace's where it is lower than the system's), its value,
// and a value above it.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "inotify_limits.h"

namespace {

// One row: the bound that was met, the two settings as read, and the exact advice wanted; name
// labels the row in a failure.
struct advice_case {
    const char* name;
    kel_inotify_bound bound;
    // nullopt stands for a setting that could not be read. With neither read, the advice still
    // names the fs.inotify setting and gives its value as unknown.
    std::optional<long long> system;
    std::optional<long long> user_namespace;
    const char* advice;
};

constexpr auto watches = kel_inotify_bound::watches;
constexpr auto instances = kel_inotify_bound::instances;

// The namespace's setting is named when it is strictly below the system's or when it alone was
// read: 8191 against 8192 names it, while equal values name the system's. A namespace value above
// the system's changes nothing, as 100000 against 8192 shows.
TEST(inotify_limits, name_the_setting_in_force_with_its_value_and_a_value_above_it) {
    // The value advised is 524288 for watches and 1024 for instances while the setting in force is
    // below that. In the rows at or past it the advice is twice the setting, since the usual value
    // would not raise it: 524288 gives 1048576, 600000 gives 1200000, and 1024 instances give
    // 2048. The system's 4000000 beside the 600000 plays no part, as the doubling goes by the
    // setting in force.
    const advice_case cases[] = {
        {"both alike, as outside a namespace", watches, 206292, 206292,
         "(fs.inotify.max_user_watches is 206292); raise it, as with: sysctl fs.inotify.max_user_watches=524288"},
        {"the namespace's lower", watches, 206292, 8,
         "(the user namespace's /proc/sys/user/max_inotify_watches is 8); raise it, as with: sysctl "
         "user.max_inotify_watches=524288"},
        {"the namespace's one lower by one", watches, 8192, 8191,
         "(the user namespace's /proc/sys/user/max_inotify_watches is 8191); raise it, as with: sysctl "
         "user.max_inotify_watches=524288"},
        {"the namespace's higher", watches, 8192, 100000,
         "(fs.inotify.max_user_watches is 8192); raise it, as with: sysctl fs.inotify.max_user_watches=524288"},
        {"only the namespace's read", watches, std::nullopt, 8,
         "(the user namespace's /proc/sys/user/max_inotify_watches is 8); raise it, as with: sysctl "
         "user.max_inotify_watches=524288"},
        {"no namespace setting, as on an old kernel", watches, 206292, std::nullopt,
         "(fs.inotify.max_user_watches is 206292); raise it, as with: sysctl fs.inotify.max_user_watches=524288"},
        {"neither read", watches, std::nullopt, std::nullopt,
         "(fs.inotify.max_user_watches is unknown); raise it, as with: sysctl fs.inotify.max_user_watches=524288"},
        {"already at the usual raise", watches, 524288, 524288,
         "(fs.inotify.max_user_watches is 524288); raise it, as with: sysctl fs.inotify.max_user_watches=1048576"},
        {"the namespace's lower, past the usual raise", watches, 4000000, 600000,
         "(the user namespace's /proc/sys/user/max_inotify_watches is 600000); raise it, as with: sysctl "
         "user.max_inotify_watches=1200000"},
        {"instances, both alike", instances, 128, 128,
         "(fs.inotify.max_user_instances is 128); raise it, as with: sysctl fs.inotify.max_user_instances=1024"},
        {"instances, the namespace's lower", instances, 128, 4,
         "(the user namespace's /proc/sys/user/max_inotify_instances is 4); raise it, as with: sysctl "
         "user.max_inotify_instances=1024"},
        {"instances, the namespace's higher", instances, 128, 1000,
         "(fs.inotify.max_user_instances is 128); raise it, as with: sysctl fs.inotify.max_user_instances=1024"},
        {"instances, already at the usual raise", instances, 1024, 1024,
         "(fs.inotify.max_user_instances is 1024); raise it, as with: sysctl fs.inotify.max_user_instances=2048"},
    };
    for (const advice_case& c : cases)
        EXPECT_EQ(kel_inotify_advice(c.bound, c.system, c.user_namespace), c.advice) << c.name;
}

}  // namespace
