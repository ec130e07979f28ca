/*
 * Words the advice given when a bound on inotify is met. kel_inotify_advice_now() reads the two
 * settings that can hold the bound from /proc/sys and hands them to kel_inotify_advice(), which
 * picks the one in force and reads nothing itself.
 */
#include "inotify_limits.h"

#include <algorithm>
#include <fstream>

#include "filled_text.h"
#include "front_end_texts.h"

namespace {

struct bound_settings {
    std::string system;  // sysctl names
    std::string user_namespace;
    long long raised;  // a value that serves a large site
};

bound_settings settings_of(kel_inotify_bound bound) {
    if (bound == kel_inotify_bound::watches) return {"fs.inotify.max_user_watches", "user.max_inotify_watches", 524288};
    return {"fs.inotify.max_user_instances", "user.max_inotify_instances", 1024};
}

// The file under /proc/sys that holds a sysctl setting.
std::string file_of(std::string setting) {
    // "fs.inotify.max_user_watches" becomes "/proc/sys/fs/inotify/max_user_watches".
    std::replace(setting.begin(), setting.end(), '.', '/');
    return "/proc/sys/" + setting;
}

std::optional<long long> value_of(const std::string& setting) {
    std::ifstream file(file_of(setting));
    long long value = 0;
    // A file that is absent or holds no number gives nothing, which stays distinct from a setting
    // of 0.
    if (!(file >> value)) return std::nullopt;
    return value;
}

// A value that serves a large site, or twice the one in force where that
// one is already as high.
long long raised_above(long long raised, std::optional<long long> in_force) {
    // For a raised value of 524288, 8192 in force or an unknown value gives 524288, while 524288
    // in force gives 1048576, so the advice is above a known setting.
    if (!in_force || *in_force < raised) return raised;
    return *in_force * 2;
}

}  // namespace

std::string kel_inotify_advice(kel_inotify_bound bound, std::optional<long long> system,
                               std::optional<long long> user_namespace) {
    const bound_settings settings = settings_of(bound);
    // The namespace's setting has to be strictly lower, or the system's unread: 4096 against 8192
    // names the namespace, equal values name the system. With neither read, the system's setting
    // is named with the value "unknown".
    const bool namespace_in_force = user_namespace && (!system || *user_namespace < *system);
    const std::optional<long long> in_force = namespace_in_force ? user_namespace : system;
    const std::string& setting = namespace_in_force ? settings.user_namespace : settings.system;
    const std::string named = namespace_in_force
                                  ? kel_filled(kel_front_end_text_of<kel_front_end_text::inotify_namespace_setting>,
                                               {file_of(setting)})
                                  : setting;
    const std::string value = in_force ? std::to_string(*in_force) : std::string("unknown");
    return kel_filled(kel_front_end_text_of<kel_front_end_text::inotify_setting_in_force>,
                      {named, value, setting, std::to_string(raised_above(settings.raised, in_force))});
}

std::string kel_inotify_advice_now(kel_inotify_bound bound) {
    const bound_settings settings = settings_of(bound);
    return kel_inotify_advice(bound, value_of(settings.system), value_of(settings.user_namespace));
}
