// The flang profile: LLVM's Fortran driver (flang, flang-new) as murex-fc
// reads it, and its -E text made readable to build tools. Measured against
// flang 19 and 22.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/descriptor_io.h"
#include "../../common/paths.h"
#include "../compiler.h"
#include "../output/output.h"
#include "../run.h"
#include "profile.h"

namespace {

using arg = option_argument;

// The options that own a word, as the driver reads them, and those murex-fc
// acts on. flang has no dependency options: -M and kin are murex-fc's, and
// never reach it.
constexpr compiler_option options[] = {
    {{"-E", arg::none}, effect::preprocess_only},
    {{"-###", arg::none}, effect::print_only},
    {{"-cpp", arg::none}, effect::cpp_on},
    {{"-nocpp", arg::none}, effect::cpp_off},
    {{"-P", arg::none}, effect::no_markers},
    {{"-ffree-form", arg::none}, effect::free_form},
    {{"-ffixed-form", arg::none}, effect::fixed_form},
    {{"-M", arg::none}, effect::rule_only},
    {{"-MM", arg::none}, effect::user_rule_only},
    {{"-MD", arg::none}, effect::rule_file},
    {{"-MMD", arg::none}, effect::user_rule_file},
    {{"-MP", arg::none}, effect::phony},
    {{"-Xflang", arg::next}, effect::to_frontend},
    {{"-Xlinker", arg::next}, effect::none},
    {{"-Xassembler", arg::next}, effect::none},
    {{"-Xopenmp-target", arg::next}, effect::none},
    {{"-mllvm", arg::next}, effect::none},
    {{"-mmlir", arg::next}, effect::none},
    {{"-target", arg::next}, effect::none},
    {{"-resource-dir", arg::next}, effect::none},
    {{"-working-directory", arg::next}, effect::none},
    {{"-fintrinsic-modules-path", arg::next}, effect::modules_path},
    {{"-isysroot", arg::attached_or_next}, effect::none},
    {{"--sysroot", arg::equals_or_next}, effect::none},
    {{"-module-dir", arg::attached_or_next}, effect::module_dir},
    {{"-MF", arg::attached_or_next}, effect::rule_path},
    {{"-MT", arg::attached_or_next}, effect::rule_target},
    {{"-MQ", arg::attached_or_next}, effect::quoted_rule_target},
    {{"-o", arg::attached_or_next}, effect::output},
    {{"-x", arg::attached_or_next}, effect::language},
    {{"-I", arg::attached_or_next}, effect::include_dir},
    {{"-J", arg::attached_or_next}, effect::module_dir},
    {{"-D", arg::attached_or_next}, effect::define_macro},
    {{"-U", arg::attached_or_next}, effect::undefine_macro},
    {{"-L", arg::attached_or_next}, effect::none},
    {{"-l", arg::attached_or_next}, effect::none},
    {{"-B", arg::attached_or_next}, effect::none},
    {{"-z", arg::attached_or_next}, effect::none},
    {{"-u", arg::attached_or_next}, effect::none},
};

// The driver takes these as Fortran and nothing else (.ftn, .f77 and .f18
// go to the linker). Upper case, and .fpp in lower case too, is
// preprocessing mode: the predefined macros and -D.
constexpr named_language suffixes[] = {
    {".F", language::fixed_cpp},   {".FOR", language::fixed_cpp}, {".fpp", language::fixed_cpp},
    {".FPP", language::fixed_cpp}, {".f", language::fixed},       {".for", language::fixed},
    {".F90", language::free_cpp},  {".F95", language::free_cpp},  {".F03", language::free_cpp},
    {".F08", language::free_cpp},  {".f90", language::free},      {".f95", language::free},
    {".f03", language::free},      {".f08", language::free},
};

constexpr named_language x_names[] = {
    {"f95", language::free},
    {"f95-cpp-input", language::free_cpp},
};

// As flang's frontend reads a name under -x: .ftn is free form there.
constexpr const char *fixed_form_suffixes[] = {".fpp", ".ff"};

char *rule_file(const char *source, const char *output, const char *rule_path)
{
    if (rule_path) return strdup(rule_path);
    return with_suffix(output ? output : base_name(source), ".d");
}

// Measured for flang 19 and 22, both statement forms alike, by elimination:
// the includer's folder (only the file that holds the statement), the
// working folder, -I in order, then -J or -module-dir. No folder of its own.
bool make_search(const char *, const search_options &options, include_search &search)
{
    place_list places;
    bool made = places.add(place_kind::includer_folder) && places.add(place_kind::working_folder);
    for (const search_place *p = options.include_dirs.first; made && p; p = p->next)
        made = places.add(place_kind::folder, p->dir);
    made = made && (!options.module_dir || places.add(place_kind::folder, options.module_dir));
    search = include_search{places.first, places.first};
    return made;
}

// flang writes #line "file" N, the name first, which CMake's scan of the
// text does not read: it would find no included file. Names are flang's,
// raw, and stay so.
constexpr char flang_marker[] = "#line \"";
constexpr std::size_t flang_marker_length = sizeof flang_marker - 1;

void add_gnu_marker(growing_text &out, const char *line, std::size_t length)
{
    const char *end = line + length;
    const char *name = line + flang_marker_length;
    const char *close = length > flang_marker_length ? static_cast<const char *>(memrchr(name, '"', end - name))
                                                     : nullptr;
    const char *number = close ? close + 1 : nullptr;
    if (number && number < end && *number == ' ') ++number;
    const char *digits_end = number;
    while (digits_end && digits_end < end && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
    bool is_marker = memcmp(line, flang_marker, length < flang_marker_length ? length : flang_marker_length) == 0 &&
                     close && digits_end > number && (digits_end == end || *digits_end == '\n');
    if (!is_marker) {
        out.add(line, length);
        return;
    }
    out.add("# ");
    out.add(number, digits_end - number);
    out.add(" \"");
    out.add(name, close - name);
    out.add("\"\n");
}

// flang's -E names no file that gave no line (one of #define alone), so a
// build tool that takes the text's markers for its dependencies would miss
// it. Every file murex expanded is named once more at the end, where no
// line follows, so that the compiler reads the text as before; but for a
// text asked to hold none (-P).
bool add_every_expanded_file(int out, const fc_run &run)
{
    if (run.command.no_markers) return true;
    growing_text tail;
    for (int k = 0; k < run.command.source_count; ++k) {
        const file_list &files = run.sources[k].files;
        for (std::size_t i = 0; i < files.count; ++i) {
            tail.add("# 1 \"");
            tail.add(files.files[i].name);
            tail.add("\"\n");
        }
    }
    if (tail.failed) errno = ENOMEM;
    return !tail.failed && write_all(out, tail.data, tail.size);
}

// NN of a name that ends in -NN, or of a folder llvm-NN in the path; 0 when
// neither says.
int version_in(const char *path)
{
    const char *dash = strrchr(base_name(path), '-');
    if (dash && dash[1] >= '0' && dash[1] <= '9') return atoi(dash + 1);
    const char *llvm = strstr(path, "/llvm-");
    return llvm ? atoi(llvm + 6) : 0;
}

// flang 16 honours no line marker: its messages would name the copy at the
// copy's lines. It gives INCLUDEd files their macros itself.
bool honours_no_marker(const char *name, const char *path)
{
    int version = version_in(name);
    char real[PATH_MAX];
    if (!version && realpath(path, real)) version = version_in(real);
    return version > 0 && version <= 16;
}

}  // namespace

bool copy_preprocessed_gnu_markers(int in, int out, const char *out_name, const fc_run &run)
{
    bool ok = convert_marker_lines(in, out, add_gnu_marker) && add_every_expanded_file(out, run);
    if (!ok) fprintf(stderr, "murex-fc: cannot write %s: %s\n", out_name, strerror(errno));
    // Read to the end, so that the compiler is never stopped by a full pipe.
    char block[1 << 16];
    for (ssize_t n; (n = read_some(in, block, sizeof block)) > 0;) {}
    return ok;
}

const compiler_profile flang_profile = {
    "flang",
    options, sizeof options / sizeof *options,
    false,
    suffixes, sizeof suffixes / sizeof *suffixes,
    x_names, sizeof x_names / sizeof *x_names,
    fixed_form_suffixes, sizeof fixed_form_suffixes / sizeof *fixed_form_suffixes,
    "standard input",
    nullptr,
    make_search,
    rule_file,
    "flang",
    "flang",
    false,
    true,
    false,
    true,
    copy_preprocessed_gnu_markers,
    nullptr,
    false,
    language::free,
    honours_no_marker,
};
