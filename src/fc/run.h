// One run of murex-fc: the command as read, the include search its
// profile made of it, and what each stage made of each source for the
// next: the files its translation reached, where its copy stands where
// namespaces are refused, the expansion its modules are read from.
#ifndef MUREX_FC_RUN_H
#define MUREX_FC_RUN_H

#include <cstddef>
#include <cstring>

#include "../expand/expand.h"
#include "command/command.h"

// What the run made of one of the command's sources.
struct source_run {
    bool read = false;  // murex-fc read it: one it cannot is left to the compiler
    file_list files;    // what murex expanded into it, for its dependency rule
    // Where namespaces are refused: its translation's copy, as the compiler
    // names it (null for standard input), and the length of the copy's
    // part before the source's name as written, which a prefix map takes
    // away: the scratch directory, k/ and any "_/".
    char *copy = nullptr;
    std::size_t copy_root = 0;
    int input_fd = -1;     // standard input's copy, open for the compiler
    int expanded_fd = -1;  // its expansion, for its modules
};

struct fc_run {
    const compiler_command &command;
    include_search search;  // the profile's, from command.searched
    source_run *sources;    // one for each of command.sources, in order
};

// Source k opened for reading, marked read; null when it cannot be read,
// for the compiler to report in its own words.
inline source_stream *open_fc_source(fc_run &run, int k)
{
    const char *name = run.command.sources[k].name;
    source_stream *in = strcmp(name, "-") == 0 ? open_standard_input() : open_source(name, true);
    run.sources[k].read = in != nullptr;
    return in;
}

#endif
