// The entry of murex: reads the command line for the expansion's settings and
// for the preprocessor's argument vector, opens the one input and runs the
// pipeline, or with -M only learns the files. Each step reports its own
// failure; main decides the status.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/child.h"
#include "../common/handover.h"
#include "../common/options.h"
#include "../common/paths.h"
#include "../common/replace_file.h"
#include "../common/source_form.h"
#include "../expand/expand.h"
#include "depend.h"
#include "pipeline.h"
#include "version.h"

namespace {

const char usage[] = "Usage: murex [options] [infile [outfile]]\n";
const char out_of_memory[] = "Cannot allocate memory\n";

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

// Room for every word of the command line and the few murex adds, taken
// once: a list never outgrows it.
struct arg_list {
    const char **items = nullptr;
    int count = 0;
    bool reserve(int room)
    {
        items = static_cast<const char **>(malloc(room * sizeof *items));
        return items != nullptr;
    }
    void add(const char *item) { items[count++] = item; }
};

bool is_option(const char *arg) { return arg[0] == '-' && arg[1] != '\0'; }

// A closed standard descriptor would be taken by the next file opened, and
// the preprocessor's messages would land in the output.
bool open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) return false;
    return true;
}

// What the first scan learns; the settings go straight into the expansion.
struct command_line {
    arg_list input_names;
    const char *output_option = nullptr;  // -o
    int form_option = -1;                 // -ffree-form 1, -ffixed-form 0
    bool usage_error = false;
    bool out_of_memory = false;
    bool help = false, version = false;
    place_list include_dirs;              // -I, in order
    dependency_settings dependencies;
};

// The second name, else -o.
const char *output_of(const command_line &command)
{
    const arg_list &names = command.input_names;
    return names.count == 2 ? names.items[1] : command.output_option;
}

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

void print_help()
{
    fputs(help_head, stdout);
    print_option_help(stdout);
    fputs(help_tail, stdout);
}

// What one of murex's own options sets.
void apply_option(const option_rule &rule, const char *value, command_line &command, expansion &how)
{
    dependency_settings &dependencies = command.dependencies;
    switch (rule.id) {
    case option_id::help: command.help = true; break;
    case option_id::version: command.version = true; break;
    case option_id::keep_comments: how.strip_comments = false; break;
    case option_id::no_markers: how.line_markers = false; break;
    case option_id::include_dir:
        if (value && !command.include_dirs.add(place_kind::folder, value))
            fputs("malloc error getting path list\n", stderr);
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
        if (value && !add_target(dependencies, value, rule.id == option_id::quoted_target))
            command.out_of_memory = true;
        break;
    case option_id::macro:
    case option_id::preprocessor_word:
    case option_id::end_of_options:
    case option_id::plain:
        break;
    }
}

// The first scan: murex's own settings and the names.
void scan_settings(int argc, char **argv, command_line &command, expansion &how)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_option(arg)) {
            command.input_names.add(arg);
            continue;
        }
        if (abbreviates_long_option(arg)) {
            fprintf(stderr, "murex: %s abbreviates a long option; write it in full\n", arg);
            command.usage_error = true;
            continue;
        }
        found_option<option_rule> option = find_murex_option(arg, i + 1 < argc ? argv[i + 1] : nullptr);
        if (!option.found) continue;
        if (option.match.owns_next) {
            if (i + 1 < argc)
                ++i;
            else
                missing_argument(option.found, arg, command);
        }
        apply_option(*option.found, option.match.value, command, how);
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
        found_option<option_rule> option = find_murex_option(arg, nullptr);
        bool owns_next = option.match.owns_next;
        if (owns_next && i + 1 == argc) break;  // missing its word: reported, and not passed on
        if (!option.found || option.found->owner != option_owner::murex) {
            cpp_argv.add(arg);
            if (owns_next) cpp_argv.add(argv[i + 1]);
        }
        if (owns_next) ++i;
    }
}

// Where the dependency rule goes and what its target is, when none is given.
// False, reported.
bool settle_dependencies(dependency_settings &dependencies, const char *input, const char *output)
{
    if (!dependencies.file && !dependencies.rule_only) {
        if (!output && !input[0]) {
            fputs("murex: -MD and -MMD need -MF or an output file when the source is standard input\n", stderr);
            return false;
        }
        dependencies.file = with_suffix(output ? output : input, ".d");
        if (!dependencies.file) {
            fputs(out_of_memory, stderr);
            return false;
        }
    }
    if (dependencies.rule_only && !dependencies.file) dependencies.file = output;
    // The output file; else, as gcc names the object built from the text.
    if (output && !dependencies.rule_only)
        dependencies.target = output;
    else if (!input[0])
        dependencies.target = "-";
    else if (!(dependencies.target = with_suffix(base_name(input), ".o"))) {
        fputs(out_of_memory, stderr);
        return false;
    }
    return true;
}

// The preprocessor truncates its output before murex has read a byte of the
// source, and the dependency file is replaced: neither may be the source.
// Include files are checked against them as they open. False, reported.
bool protect_source(const source_stream *source, written_file &file, const char *name, const char *role)
{
    struct stat st;
    if (!name || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    file = written_file{name, role, st.st_dev, st.st_ino};
    if (source->regular && source->dev == st.st_dev && source->ino == st.st_ino) {
        fprintf(stderr, "%s %s is the source file; not overwriting it\n", role, name);
        return false;
    }
    return true;
}

// The rule goes into an unnamed file that cpp.exe, told of it through the
// environment, puts in place only once the whole run has succeeded. Its
// descriptor, or -1, reported.
int open_dependency_handover(const char *path)
{
    int fd = memfd_create("murex-dependencies", 0);
    if (fd >= 0 && hand_over_dependency_file(fd, path)) return fd;
    fprintf(stderr, "Cannot write dependency file %s: %s\n", path, strerror(errno));
    return -1;
}

// -M: the text is expanded to learn its files, and goes nowhere. A signal
// ends the run at once, with the rule's temporary file removed.
int run_rule_only(source_stream *source, expansion &how, const dependency_settings &dependencies)
{
    catch_ending_signals(remove_temporary_files);
    how.out = open_null_sink();
    if (!how.out) {
        perror("/dev/null");
        return 1;
    }
    text_end end = expand_source(source, how);
    close_source(source);
    return end == text_end::complete && write_dependency_file(dependencies, *how.files) ? 0 : 1;
}

// The text into the pipe, and this process becomes the preprocessor, or, if
// it forked, the status of the producing side.
int run_pipeline(source_stream *source, expansion &how, const dependency_settings &dependencies,
                 char *const cpp_argv[])
{
    int rule_fd = -1;
    if (dependencies.wanted && (rule_fd = open_dependency_handover(dependencies.file)) < 0) return 1;
    how.out = open_pipeout("cpp.exe", cpp_argv);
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
    if (end == text_end::complete && rule_fd >= 0 && !write_dependency_rule(dependencies, *how.files, rule_fd)) {
        write_error_line(out, "the dependency file could not be written");
        end = text_end::broken;
    }
    if (!flush_text(out) && out.error != EPIPE) {
        // Nothing in the text tells the preprocessor to fail: do not start it.
        fprintf(stderr, "\nError writing to cpp.exe: %s\n", strerror(out.error));
        return 1;
    }
    return finish_pipeout(end == text_end::broken);
}

// The whole command line read: the expansion's settings, the preprocessor's
// arguments and the names. False when the run ends here, with status: after
// --help or --version, or a usage error, reported.
bool read_command_line(int argc, char **argv, command_line &command, expansion &how, arg_list &cpp_argv,
                       int &status)
{
    status = 1;
    if (!command.input_names.reserve(argc) || !cpp_argv.reserve(argc + 3)) {
        fputs(out_of_memory, stderr);
        return false;
    }
    scan_settings(argc, argv, command, how);
    if (!make_murex_search(command.include_dirs, how.search)) command.out_of_memory = true;
    if (command.help || command.version) {
        if (command.help)
            print_help();
        else
            printf("murex %s\ncpp.exe runs %s\nwith %s\n", MUREX_VERSION, HOST_CPP_DESCRIPTION,
                   FORTRAN_MACROS_DESCRIPTION);
        status = 0;
        return false;
    }
    if (command.out_of_memory) {
        fputs(out_of_memory, stderr);
        return false;
    }
    const arg_list &names = command.input_names;
    if (names.count > 2 || (names.count == 2 && command.output_option) || command.usage_error) {
        fputs(usage, stderr);
        return false;
    }
    cpp_argv.add("cpp.exe");
    scan_preprocessor_options(argc, argv, cpp_argv);
    if (const char *output = output_of(command)) {
        cpp_argv.add(output_word);
        cpp_argv.add(output);
    }
    cpp_argv.add(nullptr);
    return true;
}

// The source's name: "" for standard input; null, reported, for an empty
// name on the command line, which is a name that does not exist (often a
// make variable that expanded to nothing), not standard input.
const char *input_of(const command_line &command)
{
    const arg_list &names = command.input_names;
    if (names.count > 0 && names.items[0][0] == '\0') {
        fputs("\nError opening source file : No such file or directory\n", stderr);
        return nullptr;
    }
    return names.count > 0 && strcmp(names.items[0], "-") != 0 ? names.items[0] : "";
}

// The source, and the settings its name decides. Null, reported.
source_stream *open_input(const char *input, const command_line &command, expansion &how)
{
    // An unknown suffix is fixed form, as FORTRAN sources were named.
    how.free_form = command.form_option >= 0 ? command.form_option == 1 : form_by_suffix(input) == suffix_form::free;
    how.current_file_name = input;
    // At a terminal, murex waiting for its source would look like a hang.
    if (!input[0] && isatty(0)) fputs("murex: reading FORTRAN from standard input (end it with Ctrl-D)\n", stderr);
    source_stream *source = input[0] ? open_source(input, true) : open_standard_input();
    if (!source)
        fprintf(stderr, "\nError opening source file %s: %s\n", input[0] ? input : "standard input", strerror(errno));
    return source;
}

// The dependency rule's file and target, which must not be the output. False,
// reported.
bool plan_dependencies(command_line &command, const char *input, const char *output)
{
    dependency_settings &dependencies = command.dependencies;
    if (!dependencies.wanted) return true;
    if (!settle_dependencies(dependencies, input, output)) return false;
    if (!dependencies.rule_only && output && same_file(dependencies.file, output)) {
        fprintf(stderr, "Dependency file %s is the output file %s; not writing both\n", dependencies.file, output);
        return false;
    }
    return true;
}

// The files this run writes, never to be read as sources; and the list of
// the files read, when a rule is wanted. False, reported.
bool protect_outputs(source_stream *source, command_line &command, expansion &how)
{
    static written_file written[2];
    dependency_settings &dependencies = command.dependencies;
    const char *output = output_of(command);
    if ((!dependencies.rule_only && !protect_source(source, written[0], output, "Output file")) ||
        !protect_source(source, written[1], dependencies.file,
                        dependencies.rule_only ? "Output file" : "Dependency file"))
        return false;
    how.written = written;
    how.written_count = 2;
    static file_list files;
    if (dependencies.wanted) {
        how.files = &files;
        if (how.current_file_name[0] && add_file(files, how.current_file_name, false))
            dependencies.source_listed = true;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!open_standard_descriptors()) return 1;
    signal(SIGXFSZ, SIG_IGN);  // a file over the size limit fails its write, which is reported
    withdraw_handover();       // only murex's own may name a producer or a rule

    // Held until the process ends, as everything the run refers to.
    static command_line command;
    static expansion how;
    static arg_list cpp_argv;
    int status;
    if (!read_command_line(argc, argv, command, how, cpp_argv, status)) return status;
    const char *input = input_of(command);
    if (!input || !plan_dependencies(command, input, output_of(command))) return 1;
    source_stream *source = open_input(input, command, how);
    if (!source) return 1;
    if (!protect_outputs(source, command, how)) {
        close_source(source);
        return 1;
    }
    if (command.dependencies.rule_only) return run_rule_only(source, how, command.dependencies);
    return run_pipeline(source, how, command.dependencies, const_cast<char *const *>(cpp_argv.items));
}
