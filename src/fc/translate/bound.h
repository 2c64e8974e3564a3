// The translations in their files' places: a mount namespace of this
// process's own, where each translation is bound over the file it stands
// for, so that the compiler, started with the user's command as it
// stands, reads it there.
#ifndef MUREX_FC_BOUND_H
#define MUREX_FC_BOUND_H

#include "translate.h"

// Enters the namespace and makes the file system the translations go in,
// of the namespace's own, which no path outside it reaches, so that
// nothing is left behind whatever ends the run. Its descriptor; -1 where
// namespaces are refused, nothing reported: the compiler is then given
// copies by their paths.
int enter_translation_namespace();
// Binds every translation of set over its file; standard input's, if there
// is one, is left open as stdin_fd. False, with nothing bound, when one
// could not be.
bool bind_translations(int tmpfs, const translation_set &set, int &stdin_fd);
// Binds file over path, seen in this process's namespace only, for what
// the copies' rules bind. False with errno.
bool bind_file_over(const char *file, const char *path);
// Gives up every capability the namespace gave, once every bind is made.
// False with errno.
bool give_up_privileges();

#endif
