// A cpp.exe that only reads its input to the end: the benchmark's stand-in
// for the preprocessor, so that murex's own cost can be measured. It waits
// for its children, so murex's producing side counts in the figures.
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    static char buffer[1 << 16];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    while (wait(nullptr) > 0) {
    }
    return 0;
}
