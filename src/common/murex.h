// The state shared by the driver and the expansion, and the functions called
// across directories. Everything here lives for the whole run.
#ifndef MUREX_MUREX_H
#define MUREX_MUREX_H

#include <cstddef>
#include <cstdio>

// One entry per -I option, in command-line order; dir is the argument text.
struct include_dir {
    include_dir *next;
    const char *dir;
};

// src/common/state.cc
extern int strip_comments;             // 0 after -C
extern int line_markers;               // 0 after -P
extern include_dir *include_dirs;      // complete before the first read
extern const char *current_file_name;  // the name itself, never a copy
extern FILE *out_stream;               // the pipe to the preprocessor
extern char line_buffer[133];          // every read, at every level

// src/driver/main.cc
void add_include_dir(const char *dir);

// src/driver/pipeline.cc
FILE *open_pipeout(const char *command, char *const argv[]);  // null on failure

// src/expand/source.cc
FILE *open_source(const char *name);  // null on failure, errno kept
void expand_source(FILE *in);

// src/expand/include.cc
char *include_file_name(const char *piece);  // malloc'd name, or null
FILE *open_include(const char *name);        // null when no candidate opens

#endif
