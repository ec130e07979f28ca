/* The least any composer of a directory of templates into a directory of
 * pages must do, composing nothing: list the sources, and for each one open
 * it, read it and close it, then write its page and close it. A page that
 * was not there is created, written and closed; a page of the last build is
 * opened, cut to its first byte (so that a kill never leaves new bytes over
 * an old tail), written, cut to its length and closed. The pages hold the
 * sources' bytes.
 *
 *   site_bound fresh|over FROM TO
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { most_bytes = 1024 * 1024 };

static char bytes[most_bytes];

static int fail(const char* what, const char* name) {
    fprintf(stderr, "site_bound: %s %s: ", what, name);
    perror(NULL);
    return 1;
}

static ssize_t read_source(int directory, const char* name) {
    const int fd = openat(directory, name, O_RDONLY);
    if (fd < 0) return -1;
    const ssize_t got = read(fd, bytes, sizeof bytes);
    return close(fd) == 0 ? got : -1;
}

static int write_page(int directory, const char* name, ssize_t size, int over) {
    const int fd = over ? openat(directory, name, O_WRONLY) : openat(directory, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return 0;
    if (over && ftruncate(fd, 1) != 0) return 0;
    if (write(fd, bytes, (size_t)size) != size) return 0;
    if (over && ftruncate(fd, size) != 0) return 0;
    return close(fd) == 0;
}

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[1], "fresh") != 0 && strcmp(argv[1], "over") != 0)) {
        fprintf(stderr, "usage: site_bound fresh|over FROM TO\n");
        return 2;
    }
    const int over = strcmp(argv[1], "over") == 0;
    if (!over && mkdir(argv[3], 0777) != 0) return fail("cannot make", argv[3]);
    DIR* sources = opendir(argv[2]);
    const int pages = open(argv[3], O_RDONLY | O_DIRECTORY);
    if (sources == NULL || pages < 0) return fail("cannot open", argv[2]);
    for (const struct dirent* entry; (entry = readdir(sources)) != NULL;) {
        if (entry->d_name[0] == '.') continue;
        const ssize_t size = read_source(dirfd(sources), entry->d_name);
        if (size < 0) return fail("cannot read", entry->d_name);
        if (!write_page(pages, entry->d_name, size, over)) return fail("cannot write", entry->d_name);
    }
    closedir(sources);
    close(pages);
    return 0;
}
