// The entry of murex-fc: runs the compiler as given, except that every
// source it would preprocess is first expanded by murex into a private
// copy, and what the compiler writes about a copy names the source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../common/murex.h"
#include "fc.h"
#include "version.h"

namespace {

const char usage[] = "Usage: murex-fc COMPILER [ARGUMENTS...], or murex-COMPILER [ARGUMENTS...]\n";
const char help[] =
    "Usage: murex-fc COMPILER [ARGUMENTS...]\n"
    "       murex-COMPILER [ARGUMENTS...]   (a link to murex-fc, e.g. murex-gfortran)\n"
    "       COMPILER [ARGUMENTS...]         (a link to murex-fc named like the compiler)\n"
    "Runs the Fortran compiler as given, except that every source it would\n"
    "preprocess (.F .FOR .FTN .FPP .fpp .F90 .F95 .F03 .F08, any Fortran source\n"
    "under -cpp or -x f77-cpp-input/f95-cpp-input, none under -nocpp or\n"
    "-fpreprocessed) first has its include files expanded by murex, so that the\n"
    "compiler's own preprocessing sees macros and #ifdef inside them. Output,\n"
    "messages, debug info and dependency rules name the original files.\n"
    "COMPILER is a path or a name looked for along PATH; a link's compiler is\n"
    "the first program of its name along PATH that is not murex-fc.\n";

// How murex-fc was asked to run: the compiler comes from the name it was
// started by, or for murex-fc itself from its first argument.
enum class invocation { compile, usage, help, version };

// murex-NAME is a link for the compiler NAME; any other name than murex-fc
// is a link named like the compiler itself, as ccache and distcc are put in
// front of a compiler from a folder early on PATH. compiler_name and first
// (the index of the compiler's first argument) are set for compile.
invocation read_invocation(int argc, char **argv, const char *&compiler_name, int &first)
{
    const char *self = base_name(argv[0]);
    if (strcmp(self, "murex-fc") != 0 && strcmp(self, "murex-") != 0) {
        compiler_name = strncmp(self, "murex-", 6) == 0 ? self + 6 : self;
        first = 1;
        return invocation::compile;
    }
    if (argc < 2) return invocation::usage;
    const char *word = argv[1];
    if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0) return invocation::help;
    if (strcmp(word, "--version") == 0) return invocation::version;
    // An option or nothing where the compiler's name stands: it was left out.
    if (word[0] == '-' || word[0] == '\0') return invocation::usage;
    compiler_name = word;
    first = 2;
    return invocation::compile;
}

[[noreturn]] void fail_allocation()
{
    fputs("murex-fc: Cannot allocate memory\n", stderr);
    exit(1);
}

char *concatenate(const char *a, const char *b, const char *c = "", const char *d = "")
{
    std::size_t la = strlen(a), lb = strlen(b), lc = strlen(c), ld = strlen(d);
    auto *s = static_cast<char *>(malloc(la + lb + lc + ld + 1));
    if (!s) fail_allocation();
    memcpy(s, a, la);
    memcpy(s + la, b, lb);
    memcpy(s + la + lb, c, lc);
    memcpy(s + la + lb + lc, d, ld + 1);
    return s;
}

// The name the compiler's debug info gives the source: the user's prefix
// maps apply to it as the compiler would apply them, the last one given
// that matches winning.
const char *map_debug_name(const char *name, const compiler_command &command)
{
    for (int i = command.map_count - 1; i >= 0; --i) {
        const prefix_map &map = command.maps[i];
        if (strncmp(name, map.old_prefix, map.old_length) == 0) {
            const char *rest = name + map.old_length;
            std::size_t length = strlen(map.new_prefix) + strlen(rest);
            auto *mapped = static_cast<char *>(malloc(length + 1));
            if (!mapped) fail_allocation();
            strcpy(mapped, map.new_prefix);
            strcat(mapped, rest);
            return mapped;
        }
    }
    return name;
}

// -ffile-prefix-map=OLD=NEW for a copy. The compiler splits it at the
// first '=', so OLD is the copy's folder, which holds none; the base name,
// which may, is the source's on both sides.
char *make_copy_map(const fc_source &source, const compiler_command &command)
{
    const char *mapped = map_debug_name(source.name, command);
    const char *base = base_name(source.copy);
    std::size_t mapped_length = strlen(mapped), base_length = strlen(base);
    bool same_base = mapped_length >= base_length && strcmp(mapped + mapped_length - base_length, base) == 0 &&
                     (mapped_length == base_length || mapped[mapped_length - base_length - 1] == '/');
    if (!same_base) return concatenate("-ffile-prefix-map=", source.copy, "=", mapped);
    std::string_view folder(source.copy, base - source.copy), new_folder(mapped, mapped_length - base_length);
    std::size_t length = 18 + folder.size() + 1 + new_folder.size();
    auto *option = static_cast<char *>(malloc(length + 1));
    if (!option) fail_allocation();
    snprintf(option, length + 1, "-ffile-prefix-map=%.*s=%.*s", static_cast<int>(folder.size()), folder.data(),
             static_cast<int>(new_folder.size()), new_folder.data());
    return option;
}

struct argument_vector {
    char **items;
    int count = 0;
    explicit argument_vector(int room)
    {
        items = static_cast<char **>(malloc((room + 1) * sizeof(char *)));
        if (!items) fail_allocation();
    }
    void add(const char *item) { items[count++] = const_cast<char *>(item); }
    void end() { items[count] = nullptr; }
};

bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where the compiler's -MD rule for source goes, by its driver's rule:
// -MF, else the output's name with .d for its suffix, else the source's
// base name with .d, in the working directory.
char *locate_rule_file(const fc_source &source, const compiler_command &command, const char *output)
{
    if (command.rule_path) return const_cast<char *>(command.rule_path);
    char *path = with_suffix(output ? output : base_name(source.name), ".d");
    if (!path) fail_allocation();
    return path;
}

// The preprocessed text goes through murex-fc when the compiler writes it
// (-E): to standard output, or to the -o file, which murex-fc then writes
// itself.
struct text_route {
    bool filtered = false;   // -E: through copy_preprocessed
    bool rules = false;      // -M, -MM to standard output: through rewrite_rules_stream
    const char *output = nullptr;  // the file murex-fc writes, or null for standard output
    int output_fd = 1;
};

// Returns only a failure of murex-fc's own before the compiler ran.
int run(const char *compiler, compiler_command &command)
{
    catch_signals();
    if (!make_scratch()) return 1;
    strip_comments = !command.keep_comments;
    if (!expand_sources(command)) {
        remove_scratch();
        return 1;
    }
    if (interrupted()) {
        remove_scratch();
        exit_like(0);
    }

    text_route route;
    route.rules = command.rule_only && !command.rule_path;
    route.filtered = command.preprocess_only && !command.rule_only;
    // With -o the driver would write the text itself; it is taken over
    // unless the driver is to refuse the command for more than one input.
    const bool take_output = route.filtered && command.output && command.inputs == 1;

    argument_vector argv(command.count + 2 * command.source_count + 3);
    argv.add(compiler);
    int stdin_fd = -1;
    for (int i = 0, k = 0; i < command.count; ++i) {
        if (take_output && i == command.output_word) {
            if (!command.output_attached) ++i;
            continue;
        }
        if (k < command.source_count && command.sources[k].word == i) {
            const fc_source &source = command.sources[k++];
            if (source.input_fd >= 0) stdin_fd = source.input_fd;
            argv.add(source.copy ? source.copy : command.args[i]);
            continue;
        }
        argv.add(command.args[i]);
    }
    if (take_output && command.rule_file && !command.rule_path) {
        // The driver names the rule file after -o, which it no longer sees.
        argv.add("-MF");
        argv.add(locate_rule_file(command.sources[0], command, command.output));
    }
    // Debug info names the copy as the source; appended last, the map is
    // the one the compiler applies to the copy's name.
    for (int k = 0; k < command.source_count; ++k)
        if (command.sources[k].copy) argv.add(make_copy_map(command.sources[k], command));
    argv.end();

    if (take_output && strcmp(command.output, "-") == 0) {
        // The driver's name for standard output.
    } else if (take_output) {
        route.output = command.output;
        route.output_fd = open(command.output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (route.output_fd < 0) {
            fprintf(stderr, "murex-fc: cannot open output file %s: %s\n", command.output, strerror(errno));
            remove_scratch();
            return 1;
        }
    }

    int pipe_fds[2] = {-1, -1};
    run_plan plan;
    plan.stdin_fd = stdin_fd;
    if (route.filtered || route.rules) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            perror("murex-fc: pipe");
            remove_scratch();
            return 1;
        }
        signal(SIGPIPE, SIG_IGN);  // a write error is reported instead
        plan.stdout_fd = pipe_fds[1];
    }
    pid_t pid = start_compiler(compiler, argv.items, plan);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (pid < 0) {
        remove_scratch();
        return 1;
    }
    // Read to its end before the wait: the compiler may fill the pipe.
    bool ours_ok = true;
    if (route.filtered) {
        const char *shown = route.output ? route.output : "standard output";
        ours_ok = copy_preprocessed(pipe_fds[0], route.output_fd, shown, command);
    }
    else if (route.rules)
        ours_ok = rewrite_rules_stream(pipe_fds[0], command);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    int status = wait_compiler(pid);
    bool compiled = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    // The rule files the compiler wrote, each rewritten once; after a
    // failed compile too, since it writes them then as well.
    if (command.rule_file || (command.rule_only && command.rule_path)) {
        char **done = static_cast<char **>(calloc(command.source_count + 1, sizeof(char *)));
        if (!done) fail_allocation();
        int done_count = 0;
        for (int k = 0; k < command.source_count; ++k) {
            if (!command.sources[k].copy) continue;
            char *path = locate_rule_file(command.sources[k], command, command.output);
            bool seen = false;
            for (int j = 0; j < done_count; ++j) seen = seen || strcmp(done[j], path) == 0;
            if (seen) continue;
            done[done_count++] = path;
            ours_ok = rewrite_rules_file(path, command) && ours_ok;
        }
        free(done);
    }
    remove_scratch();

    if (route.output) {
        if (close(route.output_fd) != 0 && ours_ok) {
            fprintf(stderr, "murex-fc: cannot write %s: %s\n", route.output, strerror(errno));
            ours_ok = false;
        }
        // As the driver does, a failed run leaves no output behind.
        struct stat st;
        if ((!compiled || !ours_ok) && stat(route.output, &st) == 0 && S_ISREG(st.st_mode)) unlink(route.output);
    }
    if (compiled && !ours_ok) exit_like(1 << 8);
    exit_like(status);
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed standard descriptor would be taken by the next file opened,
    // and the compiler's messages would land in it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) return 1;
    const char *compiler_name = nullptr;
    int first = 0;  // the first of the compiler's arguments
    switch (read_invocation(argc, argv, compiler_name, first)) {
    case invocation::usage: fputs(usage, stderr); return 1;
    case invocation::help: fputs(help, stdout); return 0;
    case invocation::version: printf("murex-fc %s\n", MUREX_VERSION); return 0;
    case invocation::compile: break;
    }
    const char *compiler = find_compiler(compiler_name);
    if (!compiler) return 1;

    static compiler_command command;
    if (!read_arguments(argc - first, argv + first, command)) return 1;
    // The compiler refuses to write over an input; it would not see a copy
    // as the source, so the command goes to it as it stands.
    bool overwrites_source = false;
    for (int k = 0; command.output && k < command.source_count; ++k)
        overwrites_source = overwrites_source || same_file(command.output, command.sources[k].name);
    if (command.source_count == 0 || command.print_only || overwrites_source) {
        // Nothing to expand: the compiler runs exactly as if started alone.
        argv[first - 1] = const_cast<char *>(compiler);
        exec_compiler(compiler, argv + first - 1);
        return 1;
    }
    return run(compiler, command);
}
