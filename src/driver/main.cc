// The entry of murex: reads the command line for its own settings and for the
// preprocessor's argument vector, opens the one input and runs the pipeline.
// Every way a run can fail is visible here, at the call that reports it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/murex.h"
#include "../common/options.h"
#include "../common/replace_file.h"
#include "depend.h"
#include "pipeline.h"
#include "version.h"

namespace {

const char usage[] = "Usage: murex [options] [infile [outfile]]\n";

const char help_head[] =
    "Usage: murex [options] [infile [outfile]]\n"
    "Expands the include files of a FORTRAN source and runs the C preprocessor\n"
    "cpp.exe over the whole text. The source is standard input when infile is\n"
    "absent or -; the output is standard output when outfile is absent.\n"
    "\n";

const char help_tail[] =
    "\n"
    "Comment lines: in fixed form a '*', 'C' or 'c' in column 1; in free form\n"
    "a '!' as the first byte that is not a blank or tab. Directive lines pass\n"
    "unchanged: the comment mark followed by '$', 'DIR$', 'DEC$' or 'GCC$'.\n"
    "An include statement is INCLUDE 'file' or #include \"file\"; it is\n"
    "searched in the including file's directory (the working directory for a\n"
    "name without '/'), the -I directories, $INCLUDE and /usr/include.\n"
    "\n"
    "cpp.exe runs GNU cpp in traditional mode with the macros the Fortran\n"
    "compiler predefines with -cpp, and no others, before your options (so\n"
    "that -U removes one). murex --version names the compiler, and\n"
    "murex -dM </dev/null lists the macros.\n";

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

// The part of name after its last '.', when that dot is in its last
// component: "dir.d/file" has none.
const char *suffix_of(const char *name)
{
    const char *slash = strrchr(name, '/');
    const char *dot = strrchr(name, '.');
    return dot && (!slash || dot > slash) ? dot : nullptr;
}

const char *base_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// name with its suffix replaced, or added; malloc'd.
char *with_suffix(const char *name, const char *suffix)
{
    const char *dot = suffix_of(name);
    std::size_t keep = dot ? dot - name : strlen(name);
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
    const char *dot = suffix_of(name);
    if (!dot) return false;
    static const char *const suffixes[] = {".f90", ".f95", ".f03", ".f08", ".F90", ".F95", ".F03", ".F08"};
    for (const char *suffix : suffixes)
        if (strcmp(dot, suffix) == 0) return true;
    return false;
}

// What the first scan learns besides the shared settings.
struct command_line {
    arg_list input_names;
    const char *output_option = nullptr;  // -o
    int form_option = -1;                 // -ffree-form 1, -ffixed-form 0
    bool usage_error = false;
    dependency_settings dependencies;
};

void missing_argument(const option_rule *rule, const char *arg, command_line &command)
{
    if (rule->id == option_id::macro && arg[1] != '-')
        fprintf(stderr, "Missing macro name after %s\n", arg);
    else if (rule->id == option_id::include_dir && arg[1] != '-')
        fputs("Missing include file after -I\n", stderr);
    else
        fprintf(stderr, "Missing argument after %s\n", arg);
    // A file name murex itself needs cannot be guessed.
    if (rule->owner == option_owner::murex) command.usage_error = true;
}

[[noreturn]] void print_help()
{
    fputs(help_head, stdout);
    print_option_help(stdout);
    fputs(help_tail, stdout);
    exit(0);
}

// The first scan: murex's own settings and the names. Ends the run for
// --help and --version.
void scan_settings(int argc, char **argv, command_line &command)
{
    dependency_settings &dependencies = command.dependencies;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_option(arg)) {
            append(command.input_names, arg);
            continue;
        }
        if (abbreviates_long_option(arg)) {
            fprintf(stderr, "murex: %s abbreviates a long option; write it in full\n", arg);
            command.usage_error = true;
            continue;
        }
        const option_rule *rule = find_option(arg);
        if (!rule) continue;
        const char *value = attached_value(rule, arg);
        if (takes_next_word(rule, arg)) {
            if (i + 1 < argc)
                value = argv[++i];
            else
                missing_argument(rule, arg, command);
        }
        switch (rule->id) {
        case option_id::help: print_help();
        case option_id::version:
            printf("murex %s\ncpp.exe runs %s\nwith %s\n", MUREX_VERSION, HOST_CPP_DESCRIPTION,
                   FORTRAN_MACROS_DESCRIPTION);
            exit(0);
        case option_id::keep_comments: strip_comments = false; break;
        case option_id::no_markers: line_markers = false; break;
        case option_id::include_dir:
            if (value && !add_include_dir(value)) fputs("malloc error getting path list\n", stderr);
            break;
        case option_id::output:
            if (command.output_option) command.usage_error = true;
            if (value) command.output_option = value;
            break;
        case option_id::free_form: command.form_option = 1; break;
        case option_id::fixed_form: command.form_option = 0; break;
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
            if (value) add_target(dependencies, value, rule->id == option_id::quoted_target);
            break;
        case option_id::macro:
        case option_id::preprocessor_word:
        case option_id::end_of_options:
        case option_id::plain:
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
void settle_dependencies(dependency_settings &dependencies, const char *input, const char *output)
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
    dependencies.target = output && !dependencies.rule_only ? output
                          : input[0]                        ? with_suffix(base_name(input), ".o")
                                                            : "-";
}

// Whether two names lead to one file: the same inode when it exists, else
// the same name in the same folder.
bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (strcmp(base_name(a), base_name(b)) != 0) return false;
    char folder_a[PATH_MAX], folder_b[PATH_MAX], real_a[PATH_MAX], real_b[PATH_MAX];
    snprintf(folder_a, sizeof folder_a, "%.*s", static_cast<int>(base_name(a) - a), a);
    snprintf(folder_b, sizeof folder_b, "%.*s", static_cast<int>(base_name(b) - b), b);
    return realpath(folder_a[0] ? folder_a : ".", real_a) && realpath(folder_b[0] ? folder_b : ".", real_b) &&
           strcmp(real_a, real_b) == 0;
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

// The rule goes into an unnamed file that cpp.exe, told of it through the
// environment, puts in place only once the whole run has succeeded.
int hand_over_dependency_file(const char *path)
{
    int fd = memfd_create("murex-dependencies", 0);
    if (fd < 0) {
        fprintf(stderr, "Cannot write dependency file %s: %s\n", path, strerror(errno));
        exit(1);
    }
    char *value = static_cast<char *>(malloc(strlen(path) + 24));
    if (!value) {
        fputs("Cannot allocate memory\n", stderr);
        exit(1);
    }
    sprintf(value, "%d %s", fd, path);
    setenv("MUREX_DEPENDENCY_FILE", value, 1);
    free(value);
    return fd;
}

// Interrupted while the rule of -M waits in a named temporary file.
void on_signal(int sig)
{
    remove_temporary_files();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int main(int argc, char **argv)
{
    open_standard_descriptors();
    signal(SIGXFSZ, SIG_IGN);  // a file over the size limit fails its write, which is reported
    // Held until the process ends, as everything the run refers to.
    static command_line command;
    scan_settings(argc, argv, command);
    static arg_list cpp_argv;
    append(cpp_argv, "cpp.exe");
    scan_preprocessor_options(argc, argv, cpp_argv);
    dependency_settings &dependencies = command.dependencies;

    const arg_list &names = command.input_names;
    if (names.count > 2 || (names.count == 2 && command.output_option) || command.usage_error) {
        fputs(usage, stderr);
        exit(1);
    }
    const char *output = names.count == 2 ? names.items[1] : command.output_option;
    if (output) {
        append(cpp_argv, "-");
        append(cpp_argv, output);
    }
    append(cpp_argv, nullptr);

    // An empty name on the command line is a name that does not exist
    // (often a make variable that expanded to nothing), not standard input.
    if (names.count > 0 && names.items[0][0] == '\0') {
        fputs("\nError opening source file : No such file or directory\n", stderr);
        return 1;
    }
    const char *input = names.count > 0 && strcmp(names.items[0], "-") != 0 ? names.items[0] : "";
    free_form = command.form_option >= 0 ? command.form_option == 1 : has_free_form_suffix(input);
    if (dependencies.wanted) settle_dependencies(dependencies, input, output);
    if (dependencies.wanted && !dependencies.rule_only && output && same_file(dependencies.file, output)) {
        fprintf(stderr, "Dependency file %s is the output file %s; not writing both\n", dependencies.file, output);
        return 1;
    }

    current_file_name = input;
    source_stream *source = open_source(input, true);
    if (!source) {
        fprintf(stderr, "\nError opening source file %s: %s\n", input[0] ? input : "standard input", strerror(errno));
        return 1;
    }
    static written_file written[2];
    if (!dependencies.rule_only) protect_source(source, written[0], output, "Output file");
    protect_source(source, written[1], dependencies.file, dependencies.rule_only ? "Output file" : "Dependency file");
    static file_list files;
    if (dependencies.wanted && input[0] && add_file(files, input, false)) dependencies.source_listed = true;
    expansion how{nullptr, dependencies.wanted ? &files : nullptr, written, 2};

    if (dependencies.rule_only) {
        // The text is expanded to learn its files, and goes nowhere.
        signal(SIGINT, on_signal);
        signal(SIGTERM, on_signal);
        signal(SIGHUP, on_signal);
        how.out = open_null_sink();
        if (!how.out) {
            perror("/dev/null");
            return 1;
        }
        text_end end = expand_source(source, how);
        close_source(source);
        return end == text_end::complete && write_dependency_file(dependencies, files) ? 0 : 1;
    }

    unsetenv("MUREX_DEPENDENCY_FILE");  // only murex's own may name one
    int rule_fd = dependencies.wanted ? hand_over_dependency_file(dependencies.file) : -1;
    how.out = open_pipeout("cpp.exe", const_cast<char *const *>(cpp_argv.items));
    if (!how.out) {
        fprintf(stderr, "\nError forking cpp.exe: %s\n", strerror(errno));
        close_source(source);
        return 1;
    }
    text_writer &out = *how.out;
    text_end end = expand_source(source, how);
    close_source(source);
    // The rule is complete before the preprocessor sees the end of its input:
    // cpp.exe puts it in place as it ends, when a build tool may read it.
    if (end == text_end::complete && rule_fd >= 0 && !write_dependency_rule(dependencies, files, rule_fd)) {
        write_error_line(out, "the dependency file could not be written");
        end = text_end::broken;
    }
    if (!flush_text(out) && out.error != EPIPE) {
        // Nothing in the text tells the preprocessor to fail: do not start it.
        fprintf(stderr, "\nError writing to cpp.exe: %s\n", strerror(out.error));
        exit(1);
    }
    return finish_pipeout(end == text_end::broken);
}
