// Writing a file whole or not at all: the new text goes into a temporary
// file beside it, which is renamed over it once complete. Used by murex for
// dependency files and by the cpp.exe adapter for the output.
#ifndef MUREX_FILES_H
#define MUREX_FILES_H

// Creates an empty file in path's directory, with path's mode when it
// exists, else the mode a plain create gives. Returns its descriptor and
// puts its malloc'd name in *temp; -1 with errno on failure.
int create_beside(const char *path, char **temp);

#endif
