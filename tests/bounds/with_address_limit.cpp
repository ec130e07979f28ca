// with-address-limit MEBIBYTES PROGRAM ARG...: runs PROGRAM with its address
// space limited, so that its allocations fail once it holds more than that.
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MEBIBYTES PROGRAM [ARG...]\n", argv[0]);
        return 126;
    }
    const rlim_t bytes = static_cast<rlim_t>(std::strtoull(argv[1], nullptr, 10)) << 20;
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::perror("setrlimit");
        return 126;
    }
    ::execv(argv[2], argv + 2);
    std::perror("execv");
    return 127;
}
