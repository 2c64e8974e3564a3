// The hand-over between murex and cpp.exe, written and read in one place.
#include "handover.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char producer_variable[] = "MUREX_PRODUCER";
constexpr char dependency_file_variable[] = "MUREX_DEPENDENCY_FILE";

}  // namespace

bool is_output_pair(int i, int argc, char *const argv[])
{
    // With the arguments cpp.exe -P - out.i, argc is 4 and only i = 2 qualifies; a "-" that is
    // itself the last word does not.
    return i == argc - 2 && strcmp(argv[i], output_word) == 0;
}

void withdraw_handover()
{
    unsetenv(producer_variable);
    unsetenv(dependency_file_variable);
}

bool hand_over_producer(pid_t pid)
{
    char number[24];
    snprintf(number, sizeof number, "%d", static_cast<int>(pid));
    return setenv(producer_variable, number, 1) == 0;
}

bool hand_over_dependency_file(int fd, const char *path)
{
    // The 24 extra bytes hold the descriptor's digits, the space and the NUL.
    std::size_t size = strlen(path) + 24;
    auto *value = static_cast<char *>(malloc(size));
    if (!value) {
        errno = ENOMEM;
        return false;
    }
    snprintf(value, size, "%d %s", fd, path);
    bool set = setenv(dependency_file_variable, value, 1) == 0;
    // setenv has made its own copy.
    free(value);
    return set;
}

pid_t take_producer()
{
    const char *value = getenv(producer_variable);
    pid_t pid = value ? static_cast<pid_t>(atol(value)) : 0;
    unsetenv(producer_variable);
    // Text that is no number gives 0 from atol, and a negative number would name a process group
    // to kill and waitpid, so both count as none.
    return pid > 0 ? pid : 0;
}

handed_file take_dependency_file()
{
    handed_file file;
    if (const char *value = getenv(dependency_file_variable)) {
        char *end;
        long fd = strtol(value, &end, 10);
        // "7 a b.d" gives descriptor 7 and the path "a b.d": only the first space separates. The
        // number must name a descriptor open in this process.
        if (end != value && *end == ' ' && fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
            // Copied before unsetenv, since value points into the environment.
            file.path = strdup(end + 1);
            if (file.path) file.fd = static_cast<int>(fd);
        }
    }
    unsetenv(dependency_file_variable);
    return file;
}
