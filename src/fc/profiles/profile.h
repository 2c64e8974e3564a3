// What murex-fc knows of one compiler: how its driver reads a command line
// (the options that own a word and those murex-fc acts on), which inputs it
// preprocesses and in which form, how its debug info can be told a copy's
// true name when the copy cannot stand in the source's place, and where its
// dependency rules go. arguments.cc and main.cc read a profile; each
// compiler murex-fc knows is one profile.
#ifndef MUREX_FC_PROFILE_H
#define MUREX_FC_PROFILE_H

#include <cstddef>
#include <cstdio>

#include "../../common/option_match.h"
#include "../../expand/expand.h"

// What an option of the compiler's means to murex-fc.
enum class effect {
    none, output, language, include_dir, preprocess_only, print_only,
    cpp_on, cpp_off, preprocessed_on, preprocessed_off, free_form, fixed_form,
    keep_comments, no_markers, rule_only, user_rule_only, rule_file, user_rule_file,
    phony, rule_path, prefix_map,
    module_dir, modules_path, quote_dir, system_dir, after_dir, sysroot, no_standard_folders,
    rule_target, quoted_rule_target, define_macro, undefine_macro,
    to_preprocessor,  // -Wp, -Xpreprocessor: words the driver hands its preprocessor, which may name a rule file
    to_frontend,      // -Xflang: a word the driver hands its front end, which may be -P
};

struct compiler_option {
    option_form form;
    effect does;
};

// The Fortran languages of a driver, by -x name or suffix.
enum class language { other, fixed, fixed_cpp, free, free_cpp };

struct named_language {
    const char *name;  // a suffix with its '.', or an -x name
    language is;
};

// The options the compiler's include search depends on, each list in
// command-line order.
struct search_options {
    place_list include_dirs;           // -I
    place_list quote_or_system;        // -iquote and -isystem, as given; -isystem's are system folders
    place_list modules_paths;          // -fintrinsic-modules-path
    place_list after_dirs;             // -idirafter
    const char *module_dir = nullptr;  // the last -J
    const char *sysroot = nullptr;     // the last --sysroot or -isysroot
    bool standard_folders = true;      // false after -nostdinc
    bool preprocess_only = false;      // -E
};

struct fc_run;

// A file the compiler writes a dependency rule into, as the user's command
// names it.
struct rule_destination {
    char *path;  // malloc'd; null for standard output
    int source;  // the index in the command's sources of the one whose rule stays in it, or -1
};

struct rule_plan {
    rule_destination *targets = nullptr;
    int count = 0;
    // Appended to the command, these words and then the private file given
    // to find_rule_files send every rule the compiler writes there, for
    // murex-fc to write to the target itself. Null when the compiler cannot
    // be told so.
    const char *const *redirect = nullptr;
};

struct compiler_profile {
    const char *name;
    const compiler_option *options;  // the first that matches wins
    std::size_t option_count;
    // GNU's driver: after its own options, those of driver_words.h, which
    // mean nothing to murex-fc but own a word.
    bool reads_driver_words;
    const named_language *suffixes;  // by suffix, in its case
    std::size_t suffix_count;
    const named_language *x_names;   // by the name -x gives
    std::size_t x_name_count;
    // Beyond the suffixes every compiler reads in one form
    // (common/source_form.h), the compiler proper reads these, in any case,
    // in fixed form, and every other name (standard input too) in free form,
    // unless the driver's language or a form option says otherwise.
    const char *const *fixed_form_suffixes;
    std::size_t fixed_form_suffix_count;
    const char *stdin_name;      // what the compiler calls standard input in its markers
    // The option that renames a folder in debug info, OLD=NEW attached: how
    // the compiler is told a copy's true name where the copy cannot be bound
    // over the source. Null where no option does.
    const char *prefix_map;
    // The compiler's own search for each form of include statement, so that
    // murex finds the file the compiler alone would find. False when out of
    // memory.
    bool (*make_search)(const char *compiler, const search_options &options, include_search &search);
    // For a compiler that writes no rules, where murex-fc writes the rule of
    // -MD for a source: the rule path, else beside the output, else the
    // source's base name in the working directory, with .d for the suffix.
    // malloc'd; null when out of memory.
    char *(*rule_file)(const char *source, const char *output, const char *rule_path);
    // The driver's own name and what the first line of its --version says,
    // by which murex-fc knows the compiler.
    const char *driver_name_prefix;
    const char *version_mark;
    // Whether the compiler writes dependency rules (-M, -MD and kin). When it
    // does not, murex-fc takes those options and writes the rules itself.
    bool writes_rules;
    // Marker names as the compiler reads them: as C strings, or raw, the
    // bytes between the quotes taken as they stand.
    bool raw_marker_names;
    // Its preprocessor's __BASE_FILE__ names the main file by the name the
    // compiler is given (GNU cpp's), which a copy must correct.
    bool names_base_file;
    // It names a relative main source ./NAME, and a file found beside
    // another by the folder of that one's name (flang), which a copy's
    // #line must repeat.
    bool dotted_names;
    // Copies the compiler's -E text from in to out, with the markers that
    // build tools read and the sources named. False, with a message.
    bool (*copy_preprocessed)(int in, int out, const char *out_name, const fc_run &run);
    // Where the compiler run as argv (its path first, the copies in place,
    // and otherwise the user's command) writes dependency rules, and the
    // words that send them to private_path instead. False, with a message,
    // when that cannot be known. For a compiler that writes rules.
    bool (*find_rule_files)(const char *compiler, char *const *argv, const char *private_path, const fc_run &run,
                            rule_plan &plan);
    // The compiler alone names an INCLUDEd file as written, wherever its
    // search found it (gfortran); else by the path it found (flang).
    bool names_includes_as_written;
    // What the driver takes standard input ("-") for without -x: Fortran
    // (flang), or nothing it compiles (gfortran).
    language standard_input;
    // Whether the compiler the user named name, at path, is a version that
    // honours no line marker, whose commands pass through unchanged. Null
    // where every version honours them.
    bool (*honours_no_marker)(const char *name, const char *path);
};

// src/fc/command/arguments.cc
// The option of the profile's that word is (next is the word after it, or
// null), and that match.
found_option<compiler_option> find_compiler_option(const compiler_profile &profile, const char *word,
                                                   const char *next);

// src/fc/profiles/gfortran.cc
extern const compiler_profile gfortran_profile;
// src/fc/profiles/flang.cc
extern const compiler_profile flang_profile;
// src/fc/profiles/known.cc
extern const compiler_profile *const known_compilers[];
extern const std::size_t known_compiler_count;
// The known compilers' names, as a sentence lists them ("a, b or c").
void write_compiler_names(FILE *out);
// A line for each known compiler: its name and the suffixes it preprocesses.
void write_compiler_suffixes(FILE *out);
// src/fc/copies/gfortran_rules.cc: gfortran's find_rule_files, by its driver's -###.
bool find_gfortran_rule_files(const char *compiler, char *const *argv, const char *private_path, const fc_run &run,
                              rule_plan &plan);
// src/fc/profiles/flang.cc: flang's copy_preprocessed. Its -E text, whose
// markers read #line "file" N, with GNU's # N "file" in their place, which
// build tools read. False, with a message.
bool copy_preprocessed_gnu_markers(int in, int out, const char *out_name, const fc_run &run);

// src/fc/profiles/identify.cc
// The profile of the compiler at path, which the user named name: by its
// name, or else by the first line of its --version. Null, with a message,
// when it is none murex-fc knows or could not be asked.
const compiler_profile *profile_by_name(const char *name, const char *path);
const compiler_profile *ask_profile(const char *name, const char *path);

#endif
