// A program run to read what it prints: murex-fc asks the compiler its
// version, its folders, its -E text and its driver's plan this way.
#ifndef MUREX_CHILD_OUTPUT_H
#define MUREX_CHILD_OUTPUT_H

#include "growing_text.h"

struct output_plan {
    int stdin_fd = -1;  // its standard input, or -1 for /dev/null: never ours, which may be the user's source
    int stream = 1;     // the stream read, 1 or 2; the other goes to /dev/null
};

// Runs the program at path and reads the planned stream to its end into
// out; status is the wait status. False with errno when it could not be
// started, read or waited for (EINTR: an ending signal came); what it
// printed and how it ended are then unknown.
bool read_child_output(const char *path, char *const argv[], const output_plan &plan, growing_text &out,
                       int &status);

#endif
