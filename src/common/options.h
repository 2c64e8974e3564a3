// murex's table of command-line options: which take an argument, and whose
// they are. murex's two scans, its --help and the cpp.exe adapter read it,
// so that all agree on which word belongs to which option.
#ifndef MUREX_OPTIONS_H
#define MUREX_OPTIONS_H

#include <cstdio>

#include "option_match.h"

enum class option_owner {
    murex,         // never reaches the preprocessor
    preprocessor,  // murex does not look at it
    both,
};

enum class option_id {
    keep_comments, no_markers, macro, include_dir, output, preprocessor_word,
    dependencies, user_dependencies, rule_only, user_rule_only, dependency_file,
    target, quoted_target, phony_targets, free_form, fixed_form, help, version,
    end_of_options, plain,
};

struct option_rule {
    option_form form;
    option_owner owner;
    option_id id;
    const char *help;  // its lines in --help, or null
};

// The rule for a word that starts with '-', and its value (next is the word
// after it, or null); no rule for one that murex does not know (it goes to
// the preprocessor as it stands).
found_option<option_rule> find_murex_option(const char *word, const char *next);

// A "--" option that only abbreviates one murex reads (--defin for
// --define-macro): GNU's driver would take it for that one, which murex
// cannot know; the caller refuses it.
bool abbreviates_long_option(const char *arg);

// The option lines of --help, then the names of the preprocessor's options
// that own the next word.
void print_option_help(FILE *out);

#endif
