// The one table of command-line options: which take an argument, and whose
// they are. murex's two scans, its --help and the cpp.exe adapter read it,
// so that all agree on which word belongs to which option.
#ifndef MUREX_OPTIONS_H
#define MUREX_OPTIONS_H

#include <cstdio>

enum class option_owner {
    murex,         // never reaches the preprocessor
    preprocessor,  // murex does not look at it
    both,
};

enum class option_argument {
    none,
    attached_or_next,  // -Dname or -D name: the next word when nothing is attached
    equals_or_next,    // --output=FILE or --output FILE
    next,              // -include FILE: always the next word
};

enum class option_id {
    keep_comments, no_markers, macro, include_dir, output, preprocessor_word,
    dependencies, user_dependencies, rule_only, user_rule_only, dependency_file,
    target, quoted_target, phony_targets, free_form, fixed_form, help, version,
    end_of_options, plain,
};

struct option_rule {
    const char *name;
    bool prefix;  // also any longer argument that starts with name
    option_argument argument;
    option_owner owner;
    option_id id;
    const char *help;  // its lines in --help, or null
};

// The rule for an argument that starts with '-', or null for one that
// murex does not know (it goes to the preprocessor as it stands).
const option_rule *find_option(const char *arg);

// Whether arg, matched by rule, owns the word after it.
bool takes_next_word(const option_rule *rule, const char *arg);

// The text attached to arg (after the name, or after its '='), or null.
const char *attached_value(const option_rule *rule, const char *arg);

// A "--" option that only abbreviates one murex reads (--defin for
// --define-macro): GNU's driver would take it for that one, which murex
// cannot know; the caller refuses it.
bool abbreviates_long_option(const char *arg);

// The option lines of --help, then the names of the preprocessor's options
// that own the next word.
void print_option_help(FILE *out);

#endif
