#!/bin/sh
# Every file operation of the engine goes through its file system
# (engine/files/), so that a test can put files in memory in place of the
# disk's and see each call: a raw call anywhere else in engine/ is refused
# here, with its file and line.
#
# A call is refused in its global form (::stat, std::fopen) and, for a
# name the engine gives no member of its own, in its bare form too; read,
# write, close and remove are also the streams' and the reporter's own
# members, and are refused only in their global form.
#
# usage: raw_file_calls.sh ENGINE_DIRECTORY
set -eu
engine=${1:?usage: raw_file_calls.sh ENGINE_DIRECTORY}

# The calls of the C library and the system that reach files, and the
# utilities that wrap them.
bare='open|open64|openat|creat|fopen|fdopen|freopen|stat|stat64|lstat|fstat|fstatat|statx|rename|renameat|renameat2'
bare="$bare|unlink|unlinkat|mkdir|mkdirat|rmdir|opendir|fdopendir|readdir|scandir|closedir|ftruncate|truncate"
bare="$bare|fsync|fdatasync|pread|pwrite|readv|writev|readlink|readlinkat|link|linkat|symlink|symlinkat|access"
bare="$bare|faccessat|chmod|fchmod|realpath|mkfifo|fcntl|mkdir_p|fopen_mkdir|fclose|tmpfile|mkstemp"
shared='read|write|close|remove'

# Comments are dropped first: they may name the calls they explain.
found=$(find "$engine" -path "$engine/files" -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print |
    sort | while read -r source; do
        sed 's://.*$::' "$source" |
            grep -nP "((?<![A-Za-z0-9_])(::|std::)($bare|$shared)|(?<![A-Za-z0-9_.>:~])($bare))\s*\(" |
            sed "s|^|$source:|" || true
    done)

if [ -n "$found" ]; then
    echo "raw file system calls in the engine outside engine/files/; make them through kel_file_system:"
    echo "$found"
    exit 1
fi
