// The gfortran profile: GNU Fortran's driver as murex-fc reads it. Measured
// against gfortran 11 and 12.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../../common/paths.h"
#include "../compiler.h"
#include "../output/output.h"
#include "profile.h"

namespace {

using arg = option_argument;

// The options murex-fc acts on, as the driver reads them; the driver's
// other options that own a word follow them (driver_words.cc). Exact names
// come first, so -undef is not -u with "ndef" attached, and longer names
// before their prefixes (-MF before -M...).
constexpr compiler_option options[] = {
    {{"-E", arg::none}, effect::preprocess_only},
    {{"-###", arg::none}, effect::print_only},
    {{"-cpp", arg::none}, effect::cpp_on},
    {{"-nocpp", arg::none}, effect::cpp_off},
    {{"-fpreprocessed", arg::none}, effect::preprocessed_on},
    {{"-fno-preprocessed", arg::none}, effect::preprocessed_off},
    {{"-ffree-form", arg::none}, effect::free_form},
    {{"-ffixed-form", arg::none}, effect::fixed_form},
    {{"-C", arg::none}, effect::keep_comments},
    {{"-CC", arg::none}, effect::keep_comments},
    {{"-M", arg::none}, effect::rule_only},
    {{"-MM", arg::none}, effect::user_rule_only},
    {{"-MD", arg::none}, effect::rule_file},
    {{"-MMD", arg::none}, effect::user_rule_file},
    {{"-MP", arg::none}, effect::phony},
    {{"-undef", arg::none}, effect::none},
    {{"-nostdinc", arg::none}, effect::no_standard_folders},
    {{"-idirafter", arg::attached_or_next}, effect::after_dir},
    {{"-isystem", arg::attached_or_next}, effect::system_dir},
    {{"-iquote", arg::attached_or_next}, effect::quote_dir},
    {{"-isysroot", arg::attached_or_next}, effect::sysroot},
    {{"-fintrinsic-modules-path", arg::equals_or_next}, effect::modules_path},
    {{"-Xpreprocessor", arg::next}, effect::to_preprocessor},
    // The driver's long options, each by its whole name, with "=" where it
    // takes its value so, and by the shortest prefix that names it alone
    // (measured against gfortran 12: --dep is --dependencies, --d is not).
    {{"--preprocess", arg::none, "--prep"}, effect::preprocess_only},
    {{"--dependencies", arg::none, "--dep"}, effect::rule_only},
    {{"--user-dependencies", arg::none, "--us"}, effect::user_rule_only},
    {{"--write-dependencies", arg::none, "--write-d"}, effect::rule_file},
    {{"--write-user-dependencies", arg::none, "--write-u"}, effect::user_rule_file},
    {{"--comments", arg::none}, effect::keep_comments},
    {{"--comments-in-macros", arg::none, "--comments-"}, effect::keep_comments},
    {{"--no-standard-includes", arg::none, "--no-standard-i"}, effect::no_standard_folders},
    {{"--output", arg::equals_or_next}, effect::output},
    {{"--language", arg::equals_or_next, "--la"}, effect::language},
    {{"--include-directory", arg::equals_or_next}, effect::include_dir},
    {{"--include-directory-after", arg::equals_or_next, "--include-directory-"}, effect::after_dir},
    {{"--sysroot", arg::equals_or_next, "--sys"}, effect::sysroot},

    {{"-Wp,", arg::attached}, effect::to_preprocessor},
    {{"-ffile-prefix-map=", arg::attached}, effect::prefix_map},
    {{"-fdebug-prefix-map=", arg::attached}, effect::prefix_map},
    {{"-MF", arg::attached_or_next}, effect::rule_path},
    {{"-o", arg::attached_or_next}, effect::output},
    {{"-x", arg::attached_or_next}, effect::language},
    {{"-I", arg::attached_or_next}, effect::include_dir},
    {{"-J", arg::attached_or_next}, effect::module_dir},
};

constexpr named_language suffixes[] = {
    {".F", language::fixed_cpp},   {".FOR", language::fixed_cpp}, {".FTN", language::fixed_cpp},
    {".fpp", language::fixed_cpp}, {".FPP", language::fixed_cpp}, {".f", language::fixed},
    {".for", language::fixed},     {".ftn", language::fixed},     {".F90", language::free_cpp},
    {".F95", language::free_cpp},  {".F03", language::free_cpp},  {".F08", language::free_cpp},
    {".f90", language::free},      {".f95", language::free},      {".f03", language::free},
    {".f08", language::free},
};

constexpr named_language x_names[] = {
    {"f77", language::fixed},
    {"f77-cpp-input", language::fixed_cpp},
    {"f95", language::free},
    {"f95-cpp-input", language::free_cpp},
};

// f951 reads these in fixed form, in any case; any other name in free form,
// with a warning where the suffix is not one of its own.
constexpr const char *fixed_form_suffixes[] = {".ftn"};

// What only the compiler knows, asked once and only when a search gets that
// far: most includes are found in the folders the command line gives.
const char *asked_compiler = nullptr;
const char *asked_sysroot = nullptr;

bool is_folder(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of the compiler's own intrinsic files (omp_lib.h), beside its
// libraries.
const search_place *intrinsic_folder()
{
    static place_list folder;
    static bool asked = false;
    if (!asked) {
        asked = true;
        char *path = ask_compiler(asked_compiler, "-print-file-name=finclude");
        if (is_folder(path))
            folder.add(place_kind::folder, path);
        else
            free(path);
    }
    return folder.first;
}

// name below the sysroot, malloc'd.
char *below_sysroot(const char *name)
{
    const char *root = asked_sysroot ? asked_sysroot : "";
    std::size_t size = strlen(root) + strlen(name) + 1;
    auto *path = static_cast<char *>(malloc(size));
    if (path) snprintf(path, size, "%s%s", root, name);
    return path;
}

// The C preprocessor's standard folders, as the driver gives them to the
// compiler proper: GCC's own include folder, then below the sysroot
// /usr/local/include, the multiarch folder and /usr/include.
const search_place *standard_folders()
{
    static place_list folders;
    static bool asked = false;
    if (asked) return folders.first;
    asked = true;
    if (char *own = ask_compiler(asked_compiler, "-print-file-name=include")) {
        if (own[0] == '/' && !folders.add(place_kind::folder, own, true)) free(own);
    }
    char *multiarch_folder = nullptr;
    if (char *multiarch = ask_compiler(asked_compiler, "-print-multiarch")) {
        if (multiarch[0]) {
            std::size_t size = strlen(multiarch) + 14;
            if ((multiarch_folder = static_cast<char *>(malloc(size))))
                snprintf(multiarch_folder, size, "/usr/include/%s", multiarch);
        }
        free(multiarch);
    }
    for (const char *name : {"/usr/local/include", static_cast<const char *>(multiarch_folder), "/usr/include"}) {
        if (!name) continue;
        char *path = below_sysroot(name);
        if (path && !folders.add(place_kind::folder, path, true)) free(path);
    }
    free(multiarch_folder);
    return folders.first;
}

// system_only says what -MMD leaves out, as gfortran's rules do: the
// standard folders and -idirafter, but not -isystem, nor the intrinsic
// folder (measured with gfortran 12, which leaves the former out under -MD
// too, where murex-fc lists them).
bool add_all(place_list &to, const place_list &from, bool system_only = false)
{
    for (const search_place *p = from.first; p; p = p->next)
        if (!to.add(p->kind, p->dir, system_only)) return false;
    return true;
}

// Measured against gfortran 11 and 12 by elimination. INCLUDE 'x': the main
// source's folder (never the includer's), -I, -fintrinsic-modules-path, -J,
// the intrinsic folder. #include "x": the includer's folder, -I, -iquote and
// -isystem as given, -fintrinsic-modules-path, -J, the intrinsic folder,
// CPATH, the standard folders, -idirafter. -E drops -J and the intrinsic
// folder; -nostdinc drops the intrinsic folder only.
bool make_search(const char *compiler, const search_options &options, include_search &search)
{
    asked_compiler = compiler;
    asked_sysroot = options.sysroot;
    const bool compiles = !options.preprocess_only;
    place_list fortran, directive;
    bool made = fortran.add(place_kind::main_folder) && add_all(fortran, options.include_dirs) &&
                add_all(fortran, options.modules_paths) &&
                (!compiles || !options.module_dir || fortran.add(place_kind::folder, options.module_dir)) &&
                (!compiles || !options.standard_folders ||
                 fortran.add(place_kind::asked, nullptr, true, intrinsic_folder));
    made = made && directive.add(place_kind::includer_folder) && add_all(directive, options.include_dirs) &&
           add_all(directive, options.quote_or_system) && add_all(directive, options.modules_paths) &&
           (!compiles || !options.module_dir || directive.add(place_kind::folder, options.module_dir)) &&
           (!compiles || !options.standard_folders ||
            directive.add(place_kind::asked, nullptr, true, intrinsic_folder)) &&
           directive.add(place_kind::path_variable, "CPATH") &&
           directive.add(place_kind::asked, nullptr, true, standard_folders) &&
           add_all(directive, options.after_dirs, true);
    search = include_search{fortran.first, directive.first};
    return made;
}

}  // namespace

const compiler_profile gfortran_profile = {
    "gfortran",
    options, sizeof options / sizeof *options,
    true,
    suffixes, sizeof suffixes / sizeof *suffixes,
    x_names, sizeof x_names / sizeof *x_names,
    fixed_form_suffixes, sizeof fixed_form_suffixes / sizeof *fixed_form_suffixes,
    "<stdin>",
    "-ffile-prefix-map=",
    make_search,
    nullptr,
    "gfortran",
    "GNU Fortran",
    true,
    false,
    true,
    false,
    copy_preprocessed,
    find_gfortran_rule_files,
    true,
    language::other,
    nullptr,
};
