/* The least any server of one page to one client over keep-alive must do:
 * read each request to the end of its headers and write the answer, made
 * once beforehand. Nothing is parsed or looked up, no file is opened, no
 * thread is woken but the one that reads: what is left is the system's
 * cost of a round trip between two processes.
 *
 *   serve_bound ANSWER-BODY-FILE    prints the port it listens on, on 127.0.0.1
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char* read_whole(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    char* bytes = NULL;
    size_t have = 0, room = 0;
    for (;;) {
        if (have == room) {
            room = room == 0 ? 65536 : room * 2;
            char* more = realloc(bytes, room);
            if (more == NULL) break;
            bytes = more;
        }
        const size_t got = fread(bytes + have, 1, room - have, file);
        if (got == 0) break;
        have += got;
    }
    fclose(file);
    *size = have;
    return bytes;
}

static int send_whole(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent <= 0) return 0;
        bytes += sent;
        count -= (size_t)sent;
    }
    return 1;
}

/* Answers every request of one connection until the client closes it. */
static void serve_connection(int fd, const char* answer, size_t answer_size) {
    char request[16384];
    size_t have = 0;
    for (;;) {
        const ssize_t got = recv(fd, request + have, sizeof request - have, 0);
        if (got <= 0) return;
        have += (size_t)got;
        char* end;
        while ((end = memmem(request, have, "\r\n\r\n", 4)) != NULL) {
            if (!send_whole(fd, answer, answer_size)) return;
            const size_t used = (size_t)(end + 4 - request);
            memmove(request, end + 4, have - used);
            have -= used;
        }
        if (have == sizeof request) return;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s ANSWER-BODY-FILE\n", argv[0]);
        return 1;
    }
    size_t body_size = 0;
    char* body = read_whole(argv[1], &body_size);
    if (body == NULL) {
        perror(argv[1]);
        return 1;
    }
    char head[256];
    const int head_size = snprintf(head, sizeof head,
                                   "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Content-Length: %zu\r\nCache-Control: no-store\r\n\r\n",
                                   body_size);
    char* answer = malloc((size_t)head_size + body_size);
    if (answer == NULL) return 1;
    memcpy(answer, head, (size_t)head_size);
    memcpy(answer + head_size, body, body_size);
    free(body);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, size) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &size) != 0) {
        perror("listen");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        const int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve_connection(fd, answer, (size_t)head_size + body_size);
        close(fd);
    }
}
