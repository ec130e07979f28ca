#!/bin/sh
# The raw-call check over a made-up engine: each refused form is listed with
# its line, and a member of the same name, a comment, a call through the
# file system and any call inside engine/files/ are not.
#
# usage: raw_file_calls_test.sh CHECK SCRATCH_DIRECTORY
set -eu
check=${1:?usage: raw_file_calls_test.sh CHECK SCRATCH_DIRECTORY}
scratch=${2:?usage: raw_file_calls_test.sh CHECK SCRATCH_DIRECTORY}
rm -rf "$scratch"
mkdir -p "$scratch/engine/pages" "$scratch/engine/files" "$scratch/engine/streams"

# One refused form a line.
cat >"$scratch/engine/pages/refused.cpp" <<'CASES'
    if (::stat(path, &status) != 0) return;
    file_ptr f{std::fopen(path, "r")};
    DIR* listing = opendir(path);
    while (readdir(listing)) {}
    unique_fd fd{::open(path, O_RDONLY)};
    ::close(fd);
    const ssize_t got = ::read(fd, buffer, size);
    ::write(2, "x", 1);
    ::renameat(d, a, d, b); // a comment after the call
    if (mkdir_p(path) != 0) return false;
    std::remove(path);
    lstat (path, &status);
CASES

# Forms that are no raw call, each a line.
cat >"$scratch/engine/streams/allowed.h" <<'CASES'
    // ::stat(path) is what take_status does
    out.write(text);
    page->close();
    return read();
    void write(std::string_view text);
    files.take_status(path, status);
    struct stat status {};
    kel_files_passed_on::write_all(fd, data, size);
    bool rename_at(int directory, const char* from, const char* to);
CASES

printf '    return ::stat(path, &status) == 0;\n    ::opendir(path);\n' >"$scratch/engine/files/seam.cpp"

status=0
output=$("$check" "$scratch/engine") || status=$?
if [ "$status" -eq 0 ]; then
    echo "the check passed an engine with raw calls"
    exit 1
fi
fail=0
line=0
while IFS= read -r refused; do
    line=$((line + 1))
    if ! printf '%s\n' "$output" | grep -qF "engine/pages/refused.cpp:$line:"; then
        echo "not refused: $refused"
        fail=1
    fi
done <"$scratch/engine/pages/refused.cpp"
for allowed in allowed.h seam.cpp; do
    if printf '%s\n' "$output" | grep -F "/$allowed:"; then
        echo "refused, though no raw call outside engine/files/: the lines above"
        fail=1
    fi
done
rm -rf "$scratch"
exit $fail
