/* The least any composer of one template into one page must do: read the
 * template in blocks of 2 MiB and write each block out, then cut the page to
 * the length written. Into a new file, or over the page's last version in
 * place; with --cut-first the last version is first cut to its first byte,
 * as a composer must that never leaves new bytes over an old tail when it is
 * killed.
 *
 *   copy_bound [--cut-first] FROM TO
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { block_size = 2 * 1024 * 1024 };

static int write_whole(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t put = write(fd, bytes, count);
        if (put <= 0) return 0;
        bytes += put;
        count -= (size_t)put;
    }
    return 1;
}

static int fail(const char* what) {
    perror(what);
    return 1;
}

int main(int argc, char** argv) {
    const int cut_first = argc == 4 && strcmp(argv[1], "--cut-first") == 0;
    if (argc != 3 + cut_first) {
        fprintf(stderr, "usage: copy_bound [--cut-first] FROM TO\n");
        return 2;
    }
    const char* from_path = argv[1 + cut_first];
    const char* to_path = argv[2 + cut_first];
    const int from = open(from_path, O_RDONLY);
    const int to = open(to_path, O_WRONLY | O_CREAT, 0666);
    char* block = malloc(block_size);
    if (from < 0 || to < 0 || block == NULL) return fail("copy_bound");
    if (cut_first && ftruncate(to, 1) != 0) return fail("copy_bound: cut");
    off_t length = 0;
    for (;;) {
        const ssize_t got = read(from, block, block_size);
        if (got < 0) return fail("copy_bound: read");
        if (got == 0) break;
        if (!write_whole(to, block, (size_t)got)) return fail("copy_bound: write");
        length += got;
    }
    if (ftruncate(to, length) != 0 || close(to) != 0 || close(from) != 0) return fail("copy_bound");
    free(block);
    return 0;
}
