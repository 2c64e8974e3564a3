// Writing a file whole or not at all: murex's dependency rules and the
// cpp.exe adapter's output and dependency file. The caller writes into fd;
// what stood there before stays until finish_replacement, and stays for
// good after abandon_replacement.
#ifndef MUREX_REPLACE_FILE_H
#define MUREX_REPLACE_FILE_H

#include <cstddef>

struct file_replacement {
    int fd = -1;                // where the new text goes
    char *path = nullptr;       // the file replaced: the target, or where its links lead
    char *temp = nullptr;       // a named temporary file, when an unnamed one could not be had
    enum class way {
        direct,     // a device or FIFO: written as it is, never removed or replaced
        link,       // an unnamed temporary file beside it, given its name at the end
        rename,     // a named temporary file beside it, renamed over it at the end
        copy,       // a temporary file elsewhere, copied over it: where no file can be made beside
                    // it, or a new one would not be the same (its owner, group or other links)
    } how = way::direct;
};

// False with errno when the target cannot be written: an existing file that
// may not be, or a new one whose folder takes no file.
bool begin_replacement(file_replacement &r, const char *target);
// The new text takes the target's place. False with errno; the target is
// then as it was, but for a copy that failed part way.
bool finish_replacement(file_replacement &r);
void abandon_replacement(file_replacement &r);
// The target replaced by these bytes, whole or not at all. False with errno.
bool replace_file(const char *target, const char *bytes, std::size_t length);
// For a signal handler: removes every named temporary file still open.
void remove_temporary_files();

#endif
