/* Runs commands in turn, round after round, and prints each run's wall and
 * CPU time: the timer of bench/startup.py. Each round starts one command
 * later in the list than the last, so that no command always follows the
 * same one. Standard input and output of the commands are /dev/null.
 *
 * usage: startup ROUNDS COMMAND [ARG ...] [';' COMMAND [ARG ...]] ...
 * prints: ROUND COMMAND-INDEX WALL-NS CPU-NS MAXRSS-KB EXIT-STATUS, a line a run
 */
#define _GNU_SOURCE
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

#define MAX_COMMANDS 64

static long long nanoseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s ROUNDS COMMAND [ARG ...] [';' COMMAND [ARG ...]] ...\n", argv[0]);
        return 2;
    }
    int rounds = atoi(argv[1]);
    char **commands[MAX_COMMANDS];
    int count = 0;
    commands[count++] = &argv[2];
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], ";") != 0)
            continue;
        argv[i] = NULL;
        if (count == MAX_COMMANDS || i + 1 >= argc) {
            fprintf(stderr, "%s: at most %d commands, none empty\n", argv[0], MAX_COMMANDS);
            return 2;
        }
        commands[count++] = &argv[i + 1];
    }

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);

    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < count; ++k) {
            int index = (round + k) % count;
            long long start = nanoseconds();
            pid_t child;
            if (posix_spawn(&child, commands[index][0], &files, NULL, commands[index], environ) != 0) {
                perror(commands[index][0]);
                return 1;
            }
            int status;
            struct rusage usage;
            if (wait4(child, &status, 0, &usage) != child) {
                perror("wait4");
                return 1;
            }
            long long wall = nanoseconds() - start;
            long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
            printf("%d %d %lld %lld %ld %d\n", round, index, wall, cpu, usage.ru_maxrss,
                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
    posix_spawn_file_actions_destroy(&files);
    return fflush(stdout) == 0 ? 0 : 1;
}
