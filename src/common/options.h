// The one table of command-line options: which take an argument, and whose
// they are. murex's two scans and the cpp.exe adapter read it, so that all
// three agree on which word belongs to which option.
#ifndef MUREX_OPTIONS_H
#define MUREX_OPTIONS_H

enum class option_owner {
    murex,         // never reaches the preprocessor
    preprocessor,  // murex does not look at it
    both,
};

enum class option_argument {
    none,
    attached_or_next,  // -Dname or -D name: the next word when nothing is attached
    next,              // -include FILE: always the next word
};

enum class option_id {
    keep_comments, no_markers, macro, include_dir, output, preprocessor_word,
    dependencies, user_dependencies, rule_only, user_rule_only, dependency_file,
    target, quoted_target, phony_targets, free_form, fixed_form, help, version,
};

struct option_rule {
    const char *name;
    bool prefix;  // also any longer argument that starts with name
    option_argument argument;
    option_owner owner;
    option_id id;
};

// The rule for an argument that starts with '-', or null for one that
// murex does not know (it goes to the preprocessor as it stands).
const option_rule *find_option(const char *arg);

// Whether arg, matched by rule, owns the word after it.
bool takes_next_word(const option_rule *rule, const char *arg);

#endif
