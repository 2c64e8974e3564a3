// Which compiler murex-fc stands before, so that it reads the command line
// by that compiler's profile: by the driver's name where it says, else by
// asking the compiler (an MPI wrapper answers for the compiler it runs).
// main.cc calls these once.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/paths.h"
#include "../compiler.h"
#include "profile.h"

namespace {

const compiler_profile *profile_named(const char *name)
{
    const char *base = base_name(name);
    for (std::size_t i = 0; i < known_compiler_count; ++i)
        if (const compiler_profile *profile = known_compilers[i];
            strncmp(base, profile->driver_name_prefix, strlen(profile->driver_name_prefix)) == 0) return profile;
    return nullptr;
}

}  // namespace

// The name as given, then the file it leads to: Debian's flang-22 is
// /usr/lib/llvm-22/bin/flang-22, and an f95 link may lead to gfortran-12.
const compiler_profile *profile_by_name(const char *name, const char *path)
{
    if (const compiler_profile *profile = profile_named(name)) return profile;
    char real[PATH_MAX];
    return realpath(path, real) ? profile_named(real) : nullptr;
}

// One run of the compiler (flang-22 takes 29 ms to say its version):
// asked only when a source is to be expanded.
const compiler_profile *ask_profile(const char *name, const char *path)
{
    char *line = ask_compiler(path, "--version");
    const compiler_profile *found = nullptr;
    for (std::size_t i = 0; i < known_compiler_count; ++i)
        if (line && !found && strstr(line, known_compilers[i]->version_mark)) found = known_compilers[i];
    free(line);
    if (!found) {
        fprintf(stderr, "murex-fc: %s is a compiler murex-fc does not know: neither its name nor its --version says ",
                name);
        write_compiler_names(stderr);
        fputc('\n', stderr);
    }
    return found;
}
