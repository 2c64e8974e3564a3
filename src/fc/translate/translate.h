// The line-for-line translations of the files a compile reads: the same
// lines in the same places, but that a FORTRAN INCLUDE line becomes an
// #include line naming the file the compiler's INCLUDE search finds, and
// that a comment line is blank, so that the compiler's own preprocessor
// includes every file, counts its lines and quotes them. main.cc makes
// them, bound.cc puts them in their files' places.
#ifndef MUREX_FC_TRANSLATE_H
#define MUREX_FC_TRANSLATE_H

#include <sys/types.h>

#include <ctime>
#include <cstddef>

struct fc_run;

// One file's translation.
struct translation {
    char *path;  // the file it stands in for, as found; null for standard input
    char *text;  // malloc'd
    std::size_t size;
    // Where a source's copy names it as __BASE_FILE__ from a header of its
    // own, base_header_name's: the header's text, malloc'd; null otherwise.
    char *header;
    std::size_t header_size;
    struct timespec times[2];  // the file's, which __TIMESTAMP__ shows
    dev_t dev;
    ino_t ino;
    // Where namespaces are refused: the source it belongs to, and whether
    // it is that source's own text or, else, the number of its copy.
    int source;
    bool is_source;
    std::size_t number;
};

// The files of a run whose text the compiler is to read translated, each
// once by its identity, and those one source's walk has seen.
struct translation_set {
    translation *items = nullptr;
    std::size_t count = 0, room = 0;
    struct seen_file {
        dev_t dev;
        ino_t ino;
    } *seen = nullptr;
    std::size_t seen_count = 0, seen_room = 0;
    // Where namespaces are refused, every file a source reaches is copied,
    // each beginning with a line that names it, and every include line
    // names the copy of its file.
    bool as_copies = false;

    translation_set() = default;
    translation_set(const translation_set &) = delete;
    translation_set &operator=(const translation_set &) = delete;
    ~translation_set();
};

// Translates every source of command that the compiler preprocesses and
// every file its includes reach, each source's files listed in its
// file_list. A file that needs no change is read as it is. False, with a
// message.
// As copies: a source's copy lies in a folder copy_depth folders below the
// scratch folder, and every file its includes reach is copied to the
// scratch folder's own file included_copy_name(source, number).
bool translate_sources(fc_run &run, translation_set &set);

// The name of an included file's copy in the scratch folder; room holds 32.
void included_copy_name(char *room, int source, std::size_t number);
// The name of a source's header in the scratch folder; room holds 32.
void base_header_name(char *room, int source);

#endif
