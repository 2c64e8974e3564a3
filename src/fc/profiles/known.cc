// The compilers murex-fc knows, in the order it tries them: identification,
// the help text and the refusal of an unknown compiler all read this list,
// so that a new compiler is its profile's file and one entry here.
#include <cstdio>

#include "profile.h"

const compiler_profile *const known_compilers[] = {&gfortran_profile, &flang_profile};
const std::size_t known_compiler_count = sizeof known_compilers / sizeof *known_compilers;

void write_compiler_names(FILE *out)
{
    for (std::size_t i = 0; i < known_compiler_count; ++i)
        fprintf(out, "%s%s", i == 0 ? "" : i + 1 == known_compiler_count ? " or " : ", ", known_compilers[i]->name);
}

// Each compiler with the suffixes its driver preprocesses, as the help
// lists them.
void write_compiler_suffixes(FILE *out)
{
    for (const compiler_profile *profile : known_compilers) {
        fprintf(out, "  %-9s", profile->name);
        for (std::size_t i = 0; i < profile->suffix_count; ++i)
            if (profile->suffixes[i].is == language::fixed_cpp || profile->suffixes[i].is == language::free_cpp)
                fprintf(out, " %s", profile->suffixes[i].name);
        fputc('\n', out);
    }
}
