// The compiler's command line as murex-fc reads it by the compiler's
// profile: what it asks for, the sources the compiler would preprocess, and
// the options its include search depends on. Read once, by arguments.cc;
// every later stage only reads it.
#ifndef MUREX_FC_COMMAND_H
#define MUREX_FC_COMMAND_H

#include <cstddef>

#include "../profiles/profile.h"

// A source that the compiler would preprocess.
struct fc_source {
    int word = 0;                // its index in the compiler's arguments
    const char *name = nullptr;  // as given; "-" is standard input
    bool free_form = false;
};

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
    bool no_markers = false;       // -P, -Xflang -P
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
};

// Reads the compiler's arguments (argv, count words) into command by the
// compiler's profile. False when memory runs out; a response file that
// cannot be read stays a word, as it does for the driver.
bool read_arguments(const compiler_profile &profile, int count, char **argv, compiler_command &command);
// Whether "-" stands among the command's inputs, a source or not.
bool names_standard_input(const compiler_command &command);

#endif
