// The entry of murex: reads the command line for its own settings and for the
// preprocessor's argument vector, opens the one input and runs the pipeline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/murex.h"
#include "../common/options.h"
#include "fortran_macros.h"
#include "version.h"

namespace {

const char usage[] = "Usage: murex [options] [infile [outfile]]\n";
const char *const fortran_macros[] = {FORTRAN_MACROS nullptr};

const char help[] =
    "Usage: murex [options] [infile [outfile]]\n"
    "Expands the include files of a FORTRAN source and runs the C preprocessor\n"
    "cpp.exe over the whole text. The source is standard input when infile is\n"
    "absent or -; the output is standard output when outfile is absent.\n"
    "\n"
    "  -o FILE          write the output to FILE (the same as naming outfile)\n"
    "  -C               keep comment lines (they become empty lines otherwise)\n"
    "  -P               write no line markers\n"
    "  -D NAME[=VALUE]  define a macro; -U NAME undefines one\n"
    "  -I DIR           search DIR for include files\n"
    "  -ffree-form      read free form; -ffixed-form reads fixed form. Without\n"
    "                   them, names ending in .f90 .f95 .f03 .f08 (or .F90 ...)\n"
    "                   are free form, all others and standard input fixed form\n"
    "  -MD, -MMD        also write a dependency file for make (-MMD leaves out\n"
    "                   files found only in /usr/include)\n"
    "  -M, -MM          write only the dependency rule, to the output\n"
    "  -MF FILE         the dependency file (default: the output's name, else\n"
    "                   the source's, with its suffix replaced by .d)\n"
    "  -MT TARGET       the rule's target, as written; -MQ TARGET quotes it for\n"
    "                   make (default: the output file, else the source's base\n"
    "                   name with .o as its suffix)\n"
    "  -MP              add an empty rule for every included file\n"
    "  --               pass nothing after this to the preprocessor\n"
    "  --help, --version\n"
    "Every other option goes to the preprocessor as it stands, and so does the\n"
    "word after -D, -U, -I, -include, -imacros, -isystem, -idirafter, -iquote,\n"
    "-iprefix, -iwithprefix, -iwithprefixbefore, -isysroot and -imultilib.\n"
    "\n"
    "Comment lines: in fixed form a '*', 'C' or 'c' in column 1; in free form\n"
    "a '!' as the first byte that is not a blank or tab. Directive lines pass\n"
    "unchanged: the comment mark followed by '$', 'DIR$', 'DEC$' or 'GCC$'.\n"
    "An include statement is INCLUDE 'file' or #include \"file\"; it is\n"
    "searched in the including file's directory (the working directory for a\n"
    "name without '/'), the -I directories, $INCLUDE and /usr/include.\n"
    "\n"
    "cpp.exe runs GNU cpp in traditional mode and defines, before your options\n"
    "(so that -U removes one), the macros the Fortran compiler predefines with\n"
    "-cpp:";

struct arg_list {
    const char **items = nullptr;
    int count = 0;
};

// Grows by exactly one entry: the lists are a handful of arguments long.
void append(arg_list &list, const char *item)
{
    void *grown = realloc(list.items, (list.count + 1) * sizeof *list.items);
    if (!grown) {
        fputs("Cannot allocate memory\n", stderr);
        exit(1);
    }
    list.items = static_cast<const char **>(grown);
    list.items[list.count++] = item;
}

bool is_option(const char *arg) { return arg[0] == '-' && arg[1] != '\0'; }

// A closed standard descriptor would be taken by the next file opened, and
// the preprocessor's messages would land in the output.
void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) exit(1);
}

// The preprocessor truncates its output before murex has read a byte of the
// source, and the dependency file is replaced: neither may be the source.
// Include files are checked against them as they open.
void protect_source(const source_stream *source, written_file &file, const char *name, const char *role)
{
    struct stat st;
    if (!name || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return;
    file = written_file{name, role, st.st_dev, st.st_ino};
    if (source->regular && source->dev == st.st_dev && source->ino == st.st_ino) {
        fprintf(stderr, "%s %s is the source file; not overwriting it\n", role, name);
        exit(1);
    }
}

// name with its suffix (the last '.' after the last '/') replaced; malloc'd.
char *with_suffix(const char *name, const char *suffix)
{
    const char *slash = strrchr(name, '/');
    const char *dot = strrchr(name, '.');
    std::size_t keep = dot && (!slash || dot > slash) ? dot - name : strlen(name);
    auto *result = static_cast<char *>(malloc(keep + strlen(suffix) + 1));
    if (!result) {
        fputs("Cannot allocate memory\n", stderr);
        exit(1);
    }
    memcpy(result, name, keep);
    strcpy(result + keep, suffix);
    return result;
}

// Free form for the suffixes gfortran reads as free form.
bool has_free_form_suffix(const char *name)
{
    const char *dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/')) return false;
    static const char *const suffixes[] = {".f90", ".f95", ".f03", ".f08", ".F90", ".F95", ".F03", ".F08"};
    for (const char *suffix : suffixes)
        if (strcmp(dot, suffix) == 0) return true;
    return false;
}

void missing_argument(const option_rule *rule, const char *arg, bool &usage_error)
{
    if (rule->id == option_id::macro)
        fprintf(stderr, "Missing macro name after %s\n", arg);
    else if (rule->id == option_id::include_dir)
        fputs("Missing include file after -I\n", stderr);
    else
        fprintf(stderr, "Missing argument after %s\n", arg);
    // A file name murex itself needs cannot be guessed.
    if (rule->owner == option_owner::murex) usage_error = true;
}

}  // namespace

void add_include_dir(const char *dir)
{
    static include_dir **tail = &include_dirs;
    auto *node = static_cast<include_dir *>(malloc(sizeof(include_dir)));
    if (!node) {
        fputs("malloc error getting path list\n", stderr);
        return;
    }
    node->next = nullptr;
    node->dir = dir;
    *tail = node;
    tail = &node->next;
}

namespace {

// What the first scan learns besides the shared settings.
struct command_line {
    arg_list input_names;
    const char *output_option = nullptr;  // -o
    int form_option = -1;                 // -ffree-form 1, -ffixed-form 0
    bool usage_error = false;
};

// The first scan: murex's own settings and the names. Ends the run for
// --help and --version.
void scan_settings(int argc, char **argv, command_line &line)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_option(arg)) {
            append(line.input_names, arg);
            continue;
        }
        const option_rule *rule = find_option(arg);
        if (!rule) continue;
        const char *value = nullptr;
        if (takes_next_word(rule, arg)) {
            if (i + 1 < argc)
                value = argv[++i];
            else
                missing_argument(rule, arg, line.usage_error);
        } else if (rule->argument == option_argument::attached_or_next) {
            value = arg + strlen(rule->name);
        }
        switch (rule->id) {
        case option_id::help:
            fputs(help, stdout);
            for (const char *const *macro = fortran_macros; *macro; ++macro) printf(" %s", *macro + 2);
            fputs(fortran_macros[0] ? "\n" : " none were found when murex was built\n", stdout);
            exit(0);
        case option_id::version:
            printf("murex %s\ncpp.exe runs %s\n", MUREX_VERSION, HOST_CPP_DESCRIPTION);
            exit(0);
        case option_id::keep_comments: strip_comments = 0; break;
        case option_id::no_markers: line_markers = 0; break;
        case option_id::include_dir:
            if (value) add_include_dir(value);
            break;
        case option_id::output:
            if (line.output_option) line.usage_error = true;
            if (value) line.output_option = value;
            break;
        case option_id::free_form: line.form_option = 1; break;
        case option_id::fixed_form: line.form_option = 0; break;
        case option_id::rule_only: dependencies.rule_only = true; [[fallthrough]];
        case option_id::dependencies: dependencies.wanted = true; break;
        case option_id::user_rule_only: dependencies.rule_only = true; [[fallthrough]];
        case option_id::user_dependencies:
            dependencies.wanted = true;
            dependencies.user_only = true;
            break;
        case option_id::phony_targets: dependencies.phony = true; break;
        case option_id::dependency_file:
            if (value) dependencies.file = value;
            break;
        case option_id::target:
        case option_id::quoted_target:
            if (value) add_target(value, rule->id == option_id::quoted_target);
            break;
        case option_id::macro:
        case option_id::preprocessor_word:
            break;
        }
    }
}

// The second scan: every option that is not murex's alone, with the word it
// owns, up to a "--" of its own.
void scan_preprocessor_options(int argc, char **argv, arg_list &cpp_argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_option(arg)) continue;
        if (strcmp(arg, "--") == 0) break;
        const option_rule *rule = find_option(arg);
        bool owns_next = takes_next_word(rule, arg);
        if (owns_next && i + 1 == argc) break;  // missing its word: reported, and not passed on
        if (!rule || rule->owner != option_owner::murex) {
            append(cpp_argv, arg);
            if (owns_next) append(cpp_argv, argv[i + 1]);
        }
        if (owns_next) ++i;
    }
}

// Where the dependency rule goes and what its target is, when none is given.
void settle_dependencies(const char *input, const char *output)
{
    if (!dependencies.file && !dependencies.rule_only) {
        if (!output && !input[0]) {
            fputs("murex: -MD and -MMD need -MF or an output file when the source is standard input\n", stderr);
            exit(1);
        }
        dependencies.file = with_suffix(output ? output : input, ".d");
    }
    if (dependencies.rule_only && !dependencies.file) dependencies.file = output;
    // The output file; else, as gcc names the object built from the text.
    const char *slash = strrchr(input, '/');
    dependencies.target = output && !dependencies.rule_only ? output
                          : input[0]                        ? with_suffix(slash ? slash + 1 : input, ".o")
                                                            : "-";
}

// The text into the pipe, then the dependency file, complete before the
// preprocessor sees the end of its input (a build tool reads it the moment
// the command ends). Returns the status of a forked producer; a process
// that did not fork becomes the preprocessor at the end instead.
int produce(source_stream *source)
{
    expand_source(source);
    // After a failure there is no new output to describe, and the file may
    // be one that was refused.
    if (dependencies.wanted && !producer_failed && !write_dependencies())
        write_error_line("the dependency file could not be written");
    flush_out();
    close_source(source);
    if (out_stream.error && out_stream.error != EPIPE) {
        // Nothing in the text tells the preprocessor to fail: do not start it.
        fprintf(stderr, "\nError writing to cpp.exe: %s\n", strerror(out_stream.error));
        exit(1);
    }
    return finish_pipeout(producer_failed);
}

}  // namespace

int main(int argc, char **argv)
{
    open_standard_descriptors();
    // Held until the process ends, as everything the run refers to.
    static command_line line;
    scan_settings(argc, argv, line);
    static arg_list cpp_argv;
    append(cpp_argv, "cpp.exe");
    scan_preprocessor_options(argc, argv, cpp_argv);

    const arg_list &names = line.input_names;
    if (names.count > 2 || (names.count == 2 && line.output_option) || line.usage_error) {
        fputs(usage, stderr);
        exit(1);
    }
    const char *output = names.count == 2 ? names.items[1] : line.output_option;
    if (output) {
        append(cpp_argv, "-");
        append(cpp_argv, output);
    }
    append(cpp_argv, nullptr);

    const char *input = names.count > 0 && strcmp(names.items[0], "-") != 0 ? names.items[0] : "";
    free_form = line.form_option >= 0 ? line.form_option : has_free_form_suffix(input);
    if (dependencies.wanted) settle_dependencies(input, output);

    current_file_name = input;
    source_stream *source = open_source(input, true);
    if (!source) {
        fprintf(stderr, "\nError opening source file %s: %s\n", input[0] ? input : "standard input", strerror(errno));
        return 1;
    }
    if (!dependencies.rule_only) protect_source(source, written_files[0], output, "Output file");
    protect_source(source, written_files[1], dependencies.file, dependencies.rule_only ? "Output file" : "Dependency file");
    if (dependencies.wanted && input[0]) {
        note_dependency(input, false);
        dependencies.source_listed = true;
    }

    if (dependencies.rule_only) {
        // The text is expanded to learn its files, and goes nowhere.
        out_stream.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        expand_source(source);
        close_source(source);
        return !producer_failed && write_dependencies() ? 0 : 1;
    }

    out_stream.fd = open_pipeout("cpp.exe", const_cast<char *const *>(cpp_argv.items));
    if (out_stream.fd < 0) {
        fprintf(stderr, "\nError forking cpp.exe: %s\n", strerror(errno));
        close_source(source);
        return 1;
    }
    return produce(source);
}
