/* settled: runs a viewer for a probe that ends it with SIGTERM as soon as its picture shows, and
 * passes that SIGTERM on only MS milliseconds later, so that the viewer settles first: whatever it
 * still does after the picture (another window's text, a look-ahead) then counts in the peak
 * memory that the probe reads from the exit of this process, which is the larger of its own and
 * the viewer's.
 * Build: cc -O2 -o settled settled.c
 * Usage: settled MS CMD ARG...
 * Ends with the viewer's exit status (128 + the signal when a signal ended it). */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: settled MS CMD ARG...\n");
        return 2;
    }
    char *end = NULL;
    long delay_ms = strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || delay_ms < 0 || delay_ms > 600000) {
        fprintf(stderr, "settled: MS must be a number of milliseconds, 0 to 600000\n");
        return 2;
    }
    /* Both signals are taken from sigwaitinfo only, so none can come between a check and a wait. */
    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGTERM);
    sigaddset(&awaited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &awaited, NULL);

    pid_t viewer = fork();
    if (viewer < 0) {
        perror("settled: fork");
        return 2;
    }
    if (viewer == 0) {
        sigprocmask(SIG_UNBLOCK, &awaited, NULL);
        execvp(argv[2], argv + 2);
        perror("settled: exec");
        _exit(127);
    }
    int status = 0;
    int passed_on = 0;
    for (;;) {
        int got = sigwaitinfo(&awaited, NULL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            perror("settled: sigwaitinfo");
            kill(viewer, SIGKILL);
            return 2;
        }
        if (got == SIGCHLD) {
            if (waitpid(viewer, &status, WNOHANG) == viewer)
                break;
        } else if (!passed_on) {
            passed_on = 1;
            struct timespec delay = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
            while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
            }
            kill(viewer, SIGTERM);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
