// Dependency output for -MD and -M: the make rule naming every file that
// went into the text. Called by main.
#ifndef MUREX_DEPEND_H
#define MUREX_DEPEND_H

#include "../expand/expand.h"

struct dependency_target {
    const char *name;
    bool quoted;  // -MQ: quoted for make; -MT: as written
};

struct dependency_settings {
    bool wanted = false;         // -MD, -MMD, -M, -MM
    bool user_only = false;      // -MMD, -MM: not what only /usr/include gave
    bool rule_only = false;      // -M, -MM: the rule is the output; nothing is preprocessed
    bool phony = false;          // -MP
    bool source_listed = false;  // the first file listed is the source (not standard input)
    const char *file = nullptr;  // where the rule goes; null is standard output
    const char *target = nullptr;  // the target when no -MT or -MQ gives one
    dependency_target *targets = nullptr;
    int target_count = 0;
};

bool add_target(dependency_settings &settings, const char *name, bool quoted);  // -MT, -MQ; false when out of memory

// The rule into fd, a descriptor of the caller's, for the adapter to put in
// place once the run has succeeded. False, reported, when it cannot be made.
bool write_dependency_rule(const dependency_settings &settings, const file_list &files, int fd);
// With -M: the rule as the whole output, into the file, replaced whole, or
// onto standard output. False, reported.
bool write_dependency_file(const dependency_settings &settings, const file_list &files);

#endif
