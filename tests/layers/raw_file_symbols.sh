#!/bin/sh
# The raw-call check's second half, over what the compiler made of the
# engine: no library of the engine but its file system's (kelfiles) calls
# the C library's file functions, however the call was spelled in the
# source, or whatever header it came from.
#
# Two are let through: close and fclose, which the owners of util
# (unique_fd, file_ptr) call when a descriptor or a stream that the file
# system opened goes; closing touches no name, and the descriptor is the
# process's whichever file system made it.
#
# usage: raw_file_symbols.sh NM LIBRARY...
set -eu
nm=${1:?usage: raw_file_symbols.sh NM LIBRARY...}
shift
[ $# -gt 0 ] || { echo "usage: raw_file_symbols.sh NM LIBRARY..."; exit 2; }

calls='open|open64|openat|openat64|creat|fopen|fopen64|fdopen|freopen|stat|stat64|lstat|lstat64|fstat|fstat64'
calls="$calls|fstatat|fstatat64|newfstatat|statx|__xstat|__lxstat|__fxstat|__xstat64|__lxstat64|__fxstat64|__fxstatat"
calls="$calls|rename|renameat|renameat2|unlink|unlinkat|remove|mkdir|mkdirat|rmdir|opendir|fdopendir|readdir"
calls="$calls|readdir64|scandir|scandir64|closedir|ftruncate|ftruncate64|truncate|fsync|fdatasync|read|pread"
calls="$calls|pread64|write|pwrite|pwrite64|readv|writev|readlink|readlinkat|link|linkat|symlink|symlinkat"
calls="$calls|access|faccessat|chmod|fchmod|realpath|mkfifo|fcntl|fcntl64|tmpfile|mkstemp"
# util's own wrappers of those calls, by their demangled names.
wrappers='mkdir_p\(|fopen_mkdir\('

status=0
for library in "$@"; do
    # A library that nm cannot read would pass as one without raw calls.
    undefined=$("$nm" -u -C "$library") || { echo "$nm cannot read $library"; exit 2; }
    found=$(printf '%s\n' "$undefined" | awk '{print $NF}' | grep -E "^(($calls)(@.*)?|($wrappers).*)$" || true)
    if [ -n "$found" ]; then
        echo "$(basename "$library") calls the file functions, past kel_file_system:" $found
        status=1
    fi
done
exit $status
