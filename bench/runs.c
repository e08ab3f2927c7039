/* Runs commands in turn and prints each run's wall time, CPU time, peak
 * resident set size and minor page faults, for scripts/bench.
 *
 *   vestrane-runs RUNS WARMUP N COMMAND [ARG...] [N COMMAND [ARG...]]...
 *
 * where each N counts the words of the command after it (so that commands
 * may hold any word, `--` included).
 *
 * The commands take turns run by run (A B C A B C ...), so a burst of load
 * from elsewhere on a shared machine falls on all of them alike. The first
 * WARMUP turns are not reported. Each reported run gives one line:
 *
 *   INDEX WALL_NS CPU_NS MAXRSS_KIB MINFLT
 *
 * with INDEX the command's position (from 0), CPU_NS user plus system time,
 * MAXRSS_KIB the ru_maxrss of wait4 and MINFLT its ru_minflt: the pages the
 * run touched for the first time, most of a short run's cost in the
 * kernel. Standard input, output and error of
 * the commands are /dev/null; a command that fails stops everything.
 *
 * This is a small static program rather than a script because of the peak
 * RSS: execve keeps the high-water mark of the memory image it replaces, and
 * a spawned child starts out in its parent's, so a child of a Python process
 * reports at least that interpreter's RSS. Children of this program start
 * from a few hundred KiB. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long long tv_ns(struct timeval t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; }

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: vestrane-runs RUNS WARMUP N COMMAND [ARG...] [N COMMAND [ARG...]]...\n");
        return 2;
    }
    const int runs = atoi(argv[1]), warmup = atoi(argv[2]);

    /* Each command's argv array is cut out of ours: the count before it is
     * overwritten with the NULL that ends the previous command. */
    char **cmds[64];
    int ncmds = 0;
    for (int i = 3; i < argc;) {
        const int n = atoi(argv[i]);
        if (n < 1 || n > argc - i - 1 || ncmds == 64) {
            fprintf(stderr, "vestrane-runs: bad word count %s, or more than 64 commands\n", argv[i]);
            return 2;
        }
        argv[i] = NULL;
        cmds[ncmds++] = &argv[i + 1];
        i += n + 1;
    }

    posix_spawn_file_actions_t null_io;
    posix_spawn_file_actions_init(&null_io);
    for (int fd = 0; fd <= 2; fd++) posix_spawn_file_actions_addopen(&null_io, fd, "/dev/null", O_RDWR, 0);

    for (int turn = 0; turn < warmup + runs; turn++) {
        for (int c = 0; c < ncmds; c++) {
            pid_t pid;
            const long long start = now_ns();
            int err = posix_spawnp(&pid, cmds[c][0], &null_io, NULL, cmds[c], environ);
            if (err != 0) {
                fprintf(stderr, "vestrane-runs: %s: %s\n", cmds[c][0], strerror(err));
                return 1;
            }
            int status;
            struct rusage ru;
            while (wait4(pid, &status, 0, &ru) < 0) {
                if (errno != EINTR) {
                    perror("vestrane-runs: wait4");
                    return 1;
                }
            }
            const long long wall = now_ns() - start;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "vestrane-runs: %s failed (wait status %d)\n", cmds[c][0], status);
                return 1;
            }
            if (turn >= warmup) {
                printf("%d %lld %lld %ld %ld\n", c, wall, tv_ns(ru.ru_utime) + tv_ns(ru.ru_stime), ru.ru_maxrss,
                       ru.ru_minflt);
            }
        }
    }
    return 0;
}
