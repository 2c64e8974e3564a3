// A cpp.exe that only reads its input to the end: the benchmark's stand-in
// for the preprocessor, so that murex's own cost can be measured. It waits
// for murex's producing side, so the times include all of it, and writes
// that side's peak resident set (KiB) into the file $MUREX_BENCH_PEAK. murex
// forks that side only for a text larger than its pipe, so only such runs
// report one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    static char buffer[1 << 16];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    while (wait(nullptr) > 0) {
    }
    if (const char *path = getenv("MUREX_BENCH_PEAK")) {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        if (usage.ru_maxrss == 0) return 0;  // no producer was forked
        if (FILE *out = fopen(path, "w")) {
            fprintf(out, "%ld\n", usage.ru_maxrss);
            fclose(out);
        }
    }
    return 0;
}
