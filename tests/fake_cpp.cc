// A stand-in for cpp.exe that records what murex sends it: its argument
// vector (each entry followed by a NUL byte) into $FAKE_CPP_ARGV and all of
// its standard input into $FAKE_CPP_INPUT, then exits with $FAKE_CPP_STATUS.
// With FAKE_CPP_READ=0 it exits at once without reading; with
// FAKE_CPP_SIGNAL=N it kills itself with signal N at once. The dependency
// rule that murex hands over (src/common/handover.h) it writes
// to PATH when it exits with 0, as cpp.exe does once the run succeeded.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../src/common/handover.h"

int main(int argc, char **argv)
{
    if (const char *sig = getenv("FAKE_CPP_SIGNAL")) raise(atoi(sig));
    const char *status = getenv("FAKE_CPP_STATUS");
    const char *read = getenv("FAKE_CPP_READ");
    if (read && strcmp(read, "0") == 0) return status ? atoi(status) : 0;

    if (const char *path = getenv("FAKE_CPP_ARGV")) {
        FILE *out = fopen(path, "wb");
        if (!out) return 99;
        for (int i = 0; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, out);
        fclose(out);
    }
    FILE *copy = nullptr;
    if (const char *path = getenv("FAKE_CPP_INPUT")) copy = fopen(path, "wb");
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0)
        if (copy) fwrite(buffer, 1, n, copy);
    if (copy) fclose(copy);
    static handed_file rule = take_dependency_file();  // held until the process ends
    if (rule.path && !(status && atoi(status))) {
        FILE *out = fopen(rule.path, "wb");
        if (!out) return 98;
        for (off_t at = 0; (n = pread(rule.fd, buffer, sizeof buffer, at)) > 0; at += n) fwrite(buffer, 1, n, out);
        fclose(out);
    }
    return status ? atoi(status) : 0;
}
