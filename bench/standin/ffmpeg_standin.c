/* Stands in for ffmpeg in batch_bench and run_bench: notes the steady clock as it starts and once the real
 * ffmpeg it runs (with the same arguments) has ended, then exits as ffmpeg did. Linked
 * statically, so that its own start costs next to nothing on either side of the comparison.
 * Runs that convert nothing (no "-i": a query of the encoders) are not noted. The real ffmpeg
 * and the notes file come from BATCH_BENCH_FFMPEG and BATCH_BENCH_NOTES. Where BATCH_BENCH_ARGV names a
 * file, the arguments of the last conversion are kept there, each ended by a NUL: the benches
 * run the very command the runner ran against the runner. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long NowNS(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv)
{
    const long long start = NowNS();
    const char* real = getenv("BATCH_BENCH_FFMPEG");
    const char* notes = getenv("BATCH_BENCH_NOTES");
    if (!real || !notes) {
        fputs("ffmpeg stand-in: BATCH_BENCH_FFMPEG and BATCH_BENCH_NOTES are needed\n", stderr);
        return 127;
    }
    int converts = 0;
    const char* filter = "";
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-i"))
            converts = 1;
        if (!strcmp(argv[i], "-vf") && i + 1 < argc)
            filter = argv[i + 1];
    }
    argv[0] = (char*)real;
    pid_t pid = -1;
    if (posix_spawn(&pid, real, NULL, NULL, argv, environ) != 0)
        return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    const long long end = NowNS();
    if (converts) {
        /* One line in one write: notes of runs at the same time never mix. */
        char line[4096];
        const int n = snprintf(line, sizeof line, "run %lld %lld %s\n", start, end, filter);
        const int fd = open(notes, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && n > 0 && n < (int)sizeof line) {
            const ssize_t written = write(fd, line, (size_t)n);
            (void)written;
        }
        if (fd >= 0)
            close(fd);
    }
    const char* argvFile = getenv("BATCH_BENCH_ARGV");
    if (converts && argvFile && *argvFile) {
        const int fd = open(argvFile, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
        for (int i = 1; fd >= 0 && i < argc; ++i) {
            const ssize_t written = write(fd, argv[i], strlen(argv[i]) + 1);
            (void)written;
        }
        if (fd >= 0)
            close(fd);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
