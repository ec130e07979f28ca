// Which of the bounds on inotify a watch met, and what to say about it: the
// system's setting (under /proc/sys/fs/inotify), or the user namespace's
// (under /proc/sys/user), which is the one in force where it is lower.
#pragma once

#include <optional>
#include <string>

enum class kel_inotify_bound { watches, instances };

// The text that follows a watch's failure at bound: the setting in force, its
// value and a value above it, as in "(fs.inotify.max_user_watches is 8192);
// raise it, as with: sysctl fs.inotify.max_user_watches=524288". system and
// user_namespace are the two settings as read, empty when they could not be.
std::string kel_inotify_advice(kel_inotify_bound bound, std::optional<long long> system,
                               std::optional<long long> user_namespace);

// The same, from the two settings as they are now.
std::string kel_inotify_advice_now(kel_inotify_bound bound);
