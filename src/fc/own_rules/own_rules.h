// The dependency rules murex-fc writes itself, for a compiler that writes
// none (flang), as GNU's driver would write them: the files each source's
// translation reached (expand.cc gives the text they make), and the
// modules it provides and uses (modules.cc), by their files.
#ifndef MUREX_FC_OWN_RULES_H
#define MUREX_FC_OWN_RULES_H

#include <cstddef>

#include "../../common/growing_text.h"

struct fc_run;

// expand.cc
// The expanded text of every source read from a file, in a file of memory
// open as its expanded_fd: what the compiler reads through the
// translations, each included file in place. False, reported.
bool expand_in_memory(fc_run &run);

// Module names, lower case, each once: a module's own name, or a
// submodule's as flang names its file ("grid-sub" for SUBMODULE (grid) sub).
struct module_names {
    growing_text names;  // each followed by a NUL
    std::size_t count = 0;
    bool has(const char *name, std::size_t length) const;
    void add(const char *name, std::size_t length);  // a name it has already is left out
};

struct source_modules {
    module_names provided;  // by MODULE and SUBMODULE
    module_names used;      // by USE (not USE, INTRINSIC), and a submodule's parent
};

// modules.cc
// The modules source k provides and uses as the compiler, at path, reads
// it under the command's macros. False when out of memory.
bool find_source_modules(const char *compiler, int k, const fc_run &run, source_modules &found);

// own_rules.cc
// The dependency rules for a compiler that writes none, at path compiler,
// as GNU's driver would write them for the same options, module files
// included. False, with a message.
bool write_own_rules(const char *compiler, const fc_run &run);
// Adds the rule GNU's driver would write for source k but for module
// files: its targets, the source and every file murex expanded into it.
// False when out of memory.
bool add_own_rule(growing_text &out, int k, const fc_run &run);

#endif
