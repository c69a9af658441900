/* The I/O floor: the least work any compiler of a file must do. It reads the
 * source file whole into memory and writes N bytes to standard output in
 * 64 KiB blocks, N being the size of the compiler's output for that file.
 *
 * usage: floor SOURCE N > destination
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define BLOCK (64 * 1024)

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOURCE N\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL || fseeko(in, 0, SEEK_END) != 0) {
        perror(argv[1]);
        return 1;
    }
    off_t size = ftello(in);
    rewind(in);
    char *source = malloc((size_t)size + 1);
    if (source == NULL || fread(source, 1, (size_t)size, in) != (size_t)size) {
        perror(argv[1]);
        return 1;
    }
    fclose(in);

    /* Touch the source once so the read cannot be skipped. */
    unsigned sum = 0;
    for (off_t i = 0; i < size; i += 4096)
        sum += (unsigned char)source[i];

    static char block[BLOCK];
    memset(block, 'x', sizeof block);
    block[0] = (char)sum;
    long long left = strtoll(argv[2], NULL, 10);
    while (left > 0) {
        size_t piece = left < BLOCK ? (size_t)left : BLOCK;
        ssize_t done = write(STDOUT_FILENO, block, piece);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            perror("write");
            return 1;
        }
        left -= done;
    }
    free(source);
    return 0;
}
