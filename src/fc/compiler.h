// Finding, asking and starting the compiler murex-fc stands in front of.
#ifndef MUREX_FC_COMPILER_H
#define MUREX_FC_COMPILER_H

// The compiler's path: name itself when it holds a '/', else the first match
// along PATH that is not a murex-fc. Null with errno (ENOENT when there
// is none).
const char *find_compiler(const char *name);
// What the compiler is started as (its argv[0]): the name the user gave, as
// the compiler alone would be, so that its messages name it so, where its
// driver finds itself by that name (along PATH, as it does to find its own
// folders); its path otherwise.
const char *compiler_word(const char *name, const char *path);
// Replaces this process with the compiler; returns only on failure, with
// errno.
void exec_compiler(const char *path, char **argv);
// The first line the compiler prints for option alone (-print-file-name=X),
// malloc'd; null when it could not be asked or failed.
char *ask_compiler(const char *compiler, const char *option);
// Writes argv's words after the first into a response file in folder, as
// the driver reads one. Its path, or null with errno.
char *write_response_file(const char *folder, char *const *argv);

#endif

