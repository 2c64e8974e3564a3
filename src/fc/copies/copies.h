// The copies, where namespaces are refused, and the rule files a run
// rewrites: the private scratch folder (scratch.cc), the translations
// written into it (write.cc), and where the compiler's rules go and how they
// come to name the sources (rule_files.cc, gfortran_rules.cc).
#ifndef MUREX_FC_COPIES_H
#define MUREX_FC_COPIES_H

#include "../profiles/profile.h"

struct fc_run;
struct translation_set;

// scratch.cc
// Makes the private directory the copies go into. False, with a message.
bool make_scratch();
// A path for name in it; null when out of memory.
char *scratch_path(const char *name);
void remove_scratch();
// A file in the scratch directory for the compiler to write, by the name the
// compiler is given; malloc'd, null when out of memory.
char *make_scratch_file_name(const char *name);
// For a signal handler: removes the folder, with system calls only.
void remove_scratch_at_once();
// The folder, or null before it is made.
const char *scratch_folder();
// What the compiler is told the folder is: a name that is the same in every
// run where the system gives one (/proc/self/fd/63), for the compiler
// writes the name of its input into objects where no prefix map reaches.
const char *given_scratch_name();
// When error says the folder takes no more text (ENOSPC, EDQUOT), the
// folder gives way to the next place that takes all it holds: writing, a
// file in it open as writing_fd, is renamed to its new path and reopened
// there onto writing_fd. Where the name the compiler is given changed,
// old_name is the one it had (malloc'd), for the copies' paths to follow.
// False when no place takes them, the folder as it was.
bool scratch_gives_way(int error, char *&writing, int writing_fd, char *&old_name);

// write.cc
// How many folders below the scratch folder the copy of a source of this
// name lies.
int copy_folder_depth(const char *name);
// Writes every translation of set into its copy, each source given its
// copy's name. False, reported.
bool write_copies(fc_run &run, const translation_set &set);

// The dependency rule files of a run: where the compiler writes them, and
// whether it writes them into a private file instead.
struct rule_files {
    rule_plan plan;
    char *private_path = nullptr;  // in the scratch directory
    bool through_private = false;  // the words of plan.redirect and private_path go to the compiler
    // For each target the compiler writes in place, when a private file is
    // bound over its name: the file itself, open for writing, and the
    // private file the compiler writes instead; -1 and null otherwise.
    int *held = nullptr;
    char **held_private = nullptr;
    bool made_held = false;  // the one rule file through the private file is murex-fc's new file
};

// rule_files.cc
// Where the compiler run as argv (the copies in place, the user's command
// otherwise) writes its rules, asked of the profile when the command may
// write any. False, with a message.
bool plan_rule_files(const char *compiler, char *const *argv, const fc_run &run, rule_files &rules);
// Each rule file the compiler wrote, rewritten to name the sources; after a
// failed compile too, since it writes them then as well. No rule that names
// a copy is left: a target not written keeps its old text, or, when the
// compiler wrote it itself, is removed. False, reported.
bool write_rule_files(const fc_run &run, const rule_files &rules);
// Before the compiler runs, each rule file of a compile gets the rule that
// lists every file murex expanded, so that a run killed once the compiler
// has written an object never leaves the object beside a rule lacking one.
// Where can_bind, a target the compiler would write in place gets a
// private file bound over its name, which the compiler writes instead.
// These binds come before give_up_privileges; the rules are written after,
// by write_held_rules. False, with a message, when out of memory.
bool hold_rule_files(const fc_run &run, rule_files &rules, bool can_bind);
void write_held_rules(const fc_run &run, rule_files &rules);

#endif

