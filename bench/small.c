/* The small C file that tcc compiles for bench/startup.py: the collatz
 * example written as C, about as much source as a class exercise. */
extern int rd(void);
extern void wr(int);

int n;

void run(void) {
    n = rd();
    wr(n);
    while (n > 1) {
        if (n - (n / 2) * 2 > 0) {
            n = 3 * n + 1;
        } else {
            n = n / 2;
        }
        wr(n);
    }
}
