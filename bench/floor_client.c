/* The floor client: the least a local vestrane command can do, as a yardstick
 * for scripts/bench. It reads the two state files, draws random bytes,
 * connects to the app's socket, sends frames recorded from a real vestrane run
 * of the same command (byte for byte), reads one reply frame after each, and
 * writes the last reply's payload to standard output. It parses and formats
 * nothing, so its time is what the kernel and the app cost; everything a
 * vestrane command takes beyond it is ours.
 *
 *   vestrane-floor JOB                   replay JOB's frames, print the last reply
 *   vestrane-floor JOB PROGRAM [ARG...]  replay them, then execute PROGRAM instead
 *                                        of printing (the floor of `run`)
 *
 * The frames are compiled in: scripts/bench records them with the mock app's
 * --record and turns them into floor_frames.h with bench/floor_frames.py, so
 * the floor always speaks the protocol of the binary under test. A job with
 * no frames (a command that never reaches the app) only reads the files and
 * draws the random bytes.
 *
 * Built with gcc -O2 -static, like the hello-world that `version` is measured
 * against. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct floor_frame {
    const unsigned char *bytes; /* 4-byte big-endian length, then the payload */
    size_t size;
};

struct floor_job {
    const char *name;
    const struct floor_frame *frames;
    size_t count;
};

#include "floor_frames.h"

static void die(const char *what) {
    const char *err = strerror(errno);
    /* One write per piece: stdio would add start-up and flush work. */
    (void)!write(2, "vestrane-floor: ", 16);
    (void)!write(2, what, strlen(what));
    (void)!write(2, ": ", 2);
    (void)!write(2, err, strlen(err));
    (void)!write(2, "\n", 1);
    exit(1);
}

static void write_all(int fd, const void *buf, size_t n, const char *what) {
    const char *p = buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            die(what);
        }
        p += w;
        n -= (size_t)w;
    }
}

static void read_full(int fd, void *buf, size_t n, const char *what) {
    char *p = buf;
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            die(what);
        }
        if (r == 0) {
            errno = EPIPE;
            die(what);
        }
        p += r;
        n -= (size_t)r;
    }
}

/* Reads the whole file at HOME/.vestrane/NAME into buf (NUL-terminated) and
 * returns its length. */
static size_t read_state_file(const char *home, const char *name, char *buf, size_t cap) {
    char path[4096];
    size_t h = strlen(home), n = strlen(name);
    if (h + n + 12 > sizeof path) {
        errno = ENAMETOOLONG;
        die(name);
    }
    memcpy(path, home, h);
    memcpy(path + h, "/.vestrane/", 11);
    memcpy(path + h + 11, name, n + 1);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(path);
    size_t len = 0;
    for (;;) {
        if (len + 1 >= cap) {
            errno = EFBIG;
            die(path);
        }
        ssize_t r = read(fd, buf + len, cap - 1 - len);
        if (r < 0) {
            if (errno == EINTR) continue;
            die(path);
        }
        if (r == 0) break;
        len += (size_t)r;
    }
    close(fd);
    buf[len] = '\0';
    return len;
}

/* The socket path from the configuration: the string after "socket_path".
 * A path with escapes in it is refused rather than decoded; the bench never
 * makes one. */
static void socket_path_of(const char *config, struct sockaddr_un *addr) {
    const char *p = strstr(config, "\"socket_path\"");
    if (!p) {
        errno = ENOENT;
        die("socket_path in config.json");
    }
    p += 13;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ':') p++;
    const char *end = *p == '"' ? strchr(p + 1, '"') : NULL;
    if (!end || memchr(p + 1, '\\', (size_t)(end - p - 1)) || (size_t)(end - p - 1) >= sizeof addr->sun_path) {
        errno = EINVAL;
        die("socket_path in config.json");
    }
    memcpy(addr->sun_path, p + 1, (size_t)(end - p - 1));
}

int main(int argc, char **argv) {
    if (argc < 2) {
        errno = EINVAL;
        die("usage: vestrane-floor JOB [PROGRAM ARG...]");
    }
    const struct floor_job *job = NULL;
    for (size_t i = 0; i < sizeof floor_jobs / sizeof floor_jobs[0]; i++) {
        if (strcmp(floor_jobs[i].name, argv[1]) == 0) job = &floor_jobs[i];
    }
    if (!job) {
        errno = ENOENT;
        die(argv[1]);
    }

    const char *home = getenv("HOME");
    if (!home) {
        errno = ENOENT;
        die("HOME");
    }
    static char config[16384], agent[16384];
    read_state_file(home, "config.json", config, sizeof config);
    read_state_file(home, "agent.json", agent, sizeof agent);

    /* As many bytes as a session ID and a request ID take. */
    unsigned char random[24];
    if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) die("getrandom");

    static char small[65536];
    char *reply = small;
    uint32_t reply_size = 0;
    if (job->count > 0) {
        struct sockaddr_un addr = {.sun_family = AF_UNIX};
        socket_path_of(config, &addr);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) die("socket");
        if (connect(fd, (const struct sockaddr *)&addr, sizeof addr) != 0) die(addr.sun_path);
        for (size_t i = 0; i < job->count; i++) {
            write_all(fd, job->frames[i].bytes, job->frames[i].size, "write frame");
            unsigned char header[4];
            read_full(fd, header, sizeof header, "read frame header");
            reply_size = (uint32_t)header[0] << 24 | (uint32_t)header[1] << 16 | (uint32_t)header[2] << 8 | header[3];
            if (reply_size > sizeof small) {
                if (reply != small) free(reply);
                reply = malloc(reply_size);
                if (!reply) die("malloc");
            } else if (reply != small) {
                free(reply);
                reply = small;
            }
            read_full(fd, reply, reply_size, "read frame payload");
        }
        close(fd);
    }

    if (argc > 2) {
        execv(argv[2], argv + 2);
        die(argv[2]);
    }
    write_all(1, reply, reply_size, "write standard output");
    return 0;
}
