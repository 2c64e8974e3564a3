// libFuzzer target: arbitrary bytes as a source, against a fixed include
// tree; any output that breaks the model aborts with a description.
#include <cstdio>
#include <cstdlib>

#include "check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    murex_fuzz::set_up_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string failure;
    if (!murex_fuzz::check_input(data, size, failure)) return -1;  // not worth keeping
    if (!failure.empty()) {
        fprintf(stderr, "%s\n", failure.c_str());
        abort();
    }
    return 0;
}
