// murex-fc, murex behind the compiler's own command line: the pieces its
// files share. main.cc calls them in order: read the arguments, translate
// the files the compiler reads, then bind the translations and become the
// compiler, or, where namespaces are refused, write them as copies, run the
// compiler and rewrite what it wrote about the copies.
#ifndef MUREX_FC_H
#define MUREX_FC_H

#include <sys/types.h>

#include <cstddef>
#include <cstring>

#include "../common/growing_text.h"
#include "../expand/expand.h"
#include "profiles/profile.h"

struct translation_set;

// A source that the compiler would preprocess.
struct fc_source {
    int word = 0;              // its index in the compiler's arguments
    const char *name = nullptr;  // as given; "-" is standard input
    bool free_form = false;
    bool read = false;  // murex-fc read it: one it cannot is left to the compiler
    char *copy = nullptr;  // its translation's copy, as the compiler names it; null for standard input
    // The length of copy's part before the source's name as written, which
    // a prefix map takes away: the scratch directory, k/ and any "_/".
    std::size_t copy_root = 0;
    int input_fd = -1;     // the expanded standard input, open for the compiler
    int expanded_fd = -1;  // where the translations stand in place: its expansion, for its modules
    file_list files;       // what murex expanded into it, for its dependency rule
};

// The source opened for reading, marked read; null when it cannot be read,
// for the compiler to report in its own words.
inline source_stream *open_fc_source(fc_source &source)
{
    source_stream *in = strcmp(source.name, "-") == 0 ? open_standard_input() : open_source(source.name, true);
    source.read = in != nullptr;
    return in;
}

// The name the compiler is given for a source that has a copy.
inline const char *compiled_name(const fc_source &source) { return source.copy; }

// A -MT or -MQ of the user's, for the rules murex-fc writes itself.
struct rule_target {
    const char *name;
    bool quoted;  // -MQ: quoted for make
};

// A -ffile-prefix-map= or -fdebug-prefix-map= of the user's, which the
// compiler applies to names in debug info.
struct prefix_map {
    const char *old_prefix;
    std::size_t old_length;
    const char *new_prefix;
};

// A -D (NAME, NAME=VALUE) or -U of the user's.
struct macro_option {
    const char *text;
    bool defined;  // -D
};

// What murex-fc learns from the compiler's command line.
struct compiler_command {
    const compiler_profile *profile = nullptr;
    char **args = nullptr;  // the compiler's arguments, response files read, without its name
    int count = 0;
    fc_source *sources = nullptr;  // those to expand, in command-line order
    int source_count = 0;
    int inputs = 0;                // input files of any kind
    bool print_only = false;       // -###: the compiler runs nothing
    bool lacks_word = false;       // the last word is an option whose word would follow it
    bool preprocess_only = false;  // -E
    int output_word = -1;          // the last -o: its index, and whether the name is attached
    bool output_attached = false;
    int output_count = 0;          // -o given more than once is the compiler's to refuse
    const char *output = nullptr;
    bool keep_comments = false;    // -C, -CC
    bool rule_only = false;        // -M, -MM: the rule is the output
    bool rule_file = false;        // -MD, -MMD: a rule beside the output
    bool user_only = false;        // -MM, -MMD: not what only system directories gave
    bool phony = false;            // -MP
    const char *rule_path = nullptr;  // the last -MF
    bool preprocessor_words = false;  // -Wp, -Xpreprocessor: they may ask for a rule
    prefix_map *maps = nullptr;
    int map_count = 0;
    int last_map_word = -1;         // the index of the user's last prefix map
    bool *own_words = nullptr;      // the words murex-fc takes from the compiler: its rule options
    int *input_words = nullptr;     // the index of each input file's word, inputs of them
    macro_option *macros = nullptr;  // -D and -U, in order
    int macro_count = 0;
    rule_target *targets = nullptr;  // -MT and -MQ, in order
    int target_count = 0;
    search_options searched;        // what the include search depends on
    include_search search;          // made by the profile from searched
};

// src/fc/arguments.cc
// Reads the compiler's arguments (argv, count words) into command by the
// compiler's profile. False when memory runs out; a response file that
// cannot be read stays a word, as it does for the driver.
bool read_arguments(const compiler_profile &profile, int count, char **argv, compiler_command &command);
// Whether "-" stands among the command's inputs, a source or not.
bool names_standard_input(const compiler_command &command);

// src/fc/copies/scratch.cc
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

// src/fc/copies/write.cc
// How many folders below the scratch folder the copy of a source of this
// name lies.
int copy_folder_depth(const char *name);
// Writes every translation of set into its copy, each source given its
// copy's name. False, reported.
bool write_copies(compiler_command &command, const translation_set &set);

// src/fc/copies/expand.cc
// The expanded text of every source read from a file, in a file of memory
// open as its expanded_fd: what the compiler reads through the
// translations, each included file in place. False, reported.
bool expand_in_memory(compiler_command &command);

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

// src/fc/copies/rule_files.cc
// Where the compiler run as argv (the copies in place, the user's command
// otherwise) writes its rules, asked of the profile when the command may
// write any. False, with a message.
bool plan_rule_files(const char *compiler, char *const *argv, const compiler_command &command, rule_files &rules);
// Each rule file the compiler wrote, rewritten to name the sources; after a
// failed compile too, since it writes them then as well. No rule that names
// a copy is left: a target not written keeps its old text, or, when the
// compiler wrote it itself, is removed. False, reported.
bool write_rule_files(const compiler_command &command, const rule_files &rules);
// Before the compiler runs, each rule file of a compile gets the rule that
// lists every file murex expanded, so that a run killed once the compiler
// has written an object never leaves the object beside a rule lacking one.
// Where can_bind, a target the compiler would write in place gets a
// private file bound over its name, which the compiler writes instead.
// These binds come before give_up_privileges; the rules are written after,
// by write_held_rules. False, with a message, when out of memory.
bool hold_rule_files(const compiler_command &command, rule_files &rules, bool can_bind);
void write_held_rules(const compiler_command &command, rule_files &rules);

// src/fc/compiler.cc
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

// src/fc/profiles/identify.cc
// The profile of the compiler at path, which the user named name: by its
// name, or else by the first line of its --version. Null, with a message,
// when it is none murex-fc knows or could not be asked.
const compiler_profile *profile_by_name(const char *name, const char *path);
const compiler_profile *ask_profile(const char *name, const char *path);

// src/fc/translate/bound.cc, for what the copies' rules bind: binds file
// over path, seen in this process's namespace only. False with errno.
bool bind_file_over(const char *file, const char *path);
// Gives up every capability the namespace gave, once every bind is made.
// False with errno.
bool give_up_privileges();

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

// src/fc/modules.cc
// The modules a source provides and uses as the compiler, at path, reads
// its copy under the command's macros. False when out of memory.
bool find_source_modules(const char *compiler, const fc_source &source, const compiler_command &command,
                         source_modules &found);

// src/fc/own_rules.cc
// The dependency rules for a compiler that writes none, at path compiler,
// as GNU's driver would write them for the same options, module files
// included. False, with a message.
bool write_own_rules(const char *compiler, const compiler_command &command);
// Adds the rule GNU's driver would write for source but for module files:
// its targets, the source and every file murex expanded into it. False
// when out of memory.
bool add_own_rule(growing_text &out, const fc_source &source, const compiler_command &command);

// src/fc/rewrite.cc
// Copies the compiler's preprocessed text from in to out, naming each
// source where the compiler named its copy. False, with a message, when the
// output could not be written.
bool copy_preprocessed(int in, int out, const char *out_name, const compiler_command &command);
// Rewrites the rules read from in, each source named in place of its copy
// and followed by the files murex expanded into it; standard input's rule,
// which names no source, when stdin_owner is its source. To standard output,
// or to the file to, replaced whole; when unchanged is set and nothing
// named a copy, nothing is written. False, with a message.
bool rewrite_rules_stream(int in, const compiler_command &command);
enum class rewrite_result { written, unchanged, failed };
rewrite_result rewrite_rule_file(int in, const char *to, const fc_source *stdin_owner, bool unchanged,
                                 const compiler_command &command);
// Writes text into the file to_fd in place, from its start: the new text,
// blank lines over whatever is longer of the old, then the file cut to the
// text, so that whenever it is read it is a whole rule. False with errno,
// the file then empty.
bool overwrite_rule_in_place(int to_fd, const char *text, std::size_t size);
// The rules read from in, rewritten as rewrite_rule_file does, written in
// place into to_fd. False, with a message.
bool rewrite_rule_into(int in, int to_fd, const char *to, const fc_source *stdin_owner,
                       const compiler_command &command);
// Copies text from in to out, each line (its newline included, when it has
// one) handed whole to take, which adds what stands for it. False with
// errno.
using line_taker = void (*)(void *state, growing_text &out, const char *line, std::size_t length);
bool pass_lines(int in, int out, line_taker take, void *state);
// Copies text from in to out, each line that may be a marker ("#" first)
// handed whole to convert, which adds what stands for it. False with errno.
using marker_line_converter = void (*)(growing_text &out, const char *line, std::size_t length);
bool convert_marker_lines(int in, int out, marker_line_converter convert);

// src/fc/rewrite.cc
// Adds the rule for source, targets as given (written as make reads them),
// the source, the files murex expanded into it, then the files in after
// (module files); with -MP, an empty rule for each but the source. False
// when out of memory.
bool add_source_rule(growing_text &out, const char *const *targets, std::size_t target_count,
                     const char *const *after, std::size_t after_count, const fc_source &source,
                     const compiler_command &command);
// Quotes name for make, as GNU cpp does.
void add_make_quoted(growing_text &out, const char *name);

// src/fc/profiles/flang.cc
// Copies flang's -E text, whose markers read #line "file" N, with GNU's
// # N "file" in their place, which build tools read. False, with a message.
bool copy_preprocessed_gnu_markers(int in, int out, const char *out_name, const compiler_command &command);

#endif
