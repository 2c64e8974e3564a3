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

#include "../common/child.h"
#include "../common/paths.h"
#include "fc.h"
#include "version.h"

namespace {

const char usage[] = "Usage: murex-fc COMPILER [ARGUMENTS...], or murex-COMPILER [ARGUMENTS...]\n";
const char help[] =
    "Usage: murex-fc COMPILER [ARGUMENTS...]\n"
    "       murex-COMPILER [ARGUMENTS...]   (a link to murex-fc, e.g. murex-gfortran)\n"
    "Runs the Fortran compiler as given, except that every source it would\n"
    "preprocess (.F .FOR .FTN .FPP .fpp .F90 .F95 .F03 .F08, any Fortran source\n"
    "under -cpp or -x f77-cpp-input/f95-cpp-input, none under -nocpp or\n"
    "-fpreprocessed) first has its include files expanded by murex, so that the\n"
    "compiler's own preprocessing sees macros and #ifdef inside them. Output,\n"
    "messages, debug info and dependency rules name the original files.\n"
    "COMPILER is a path or a name looked for along PATH.\n";

char *concatenate(const char *a, const char *b, const char *c = "", const char *d = "")
{
    std::size_t la = strlen(a), lb = strlen(b), lc = strlen(c), ld = strlen(d);
    auto *s = static_cast<char *>(malloc(la + lb + lc + ld + 1));
    if (!s) return nullptr;
    memcpy(s, a, la);
    memcpy(s + la, b, lb);
    memcpy(s + la + lb, c, lc);
    memcpy(s + la + lb + lc, d, ld + 1);
    return s;
}

// The name the compiler's debug info gives the source: the user's prefix
// maps apply to it as the compiler would apply them, the last one given
// that matches winning. Null when out of memory.
const char *map_debug_name(const char *name, const compiler_command &command)
{
    for (int i = command.map_count - 1; i >= 0; --i) {
        const prefix_map &map = command.maps[i];
        if (strncmp(name, map.old_prefix, map.old_length) == 0)
            return concatenate(map.new_prefix, name + map.old_length);
    }
    return name;
}

// The profile's prefix map OLD=NEW for a copy. The compiler splits it at the
// first '=', so OLD is the copy's folder, which holds none; the base name,
// which may, is the source's on both sides. Null when out of memory.
char *make_copy_map(const fc_source &source, const compiler_command &command)
{
    const char *option = command.profile->prefix_map;
    const char *mapped = map_debug_name(source.name, command);
    if (!mapped) return nullptr;
    const char *base = base_name(source.copy);
    std::size_t mapped_length = strlen(mapped), base_length = strlen(base);
    bool same_base = mapped_length >= base_length && strcmp(mapped + mapped_length - base_length, base) == 0 &&
                     (mapped_length == base_length || mapped[mapped_length - base_length - 1] == '/');
    if (!same_base) return concatenate(option, source.copy, "=", mapped);
    std::string_view folder(source.copy, base - source.copy), new_folder(mapped, mapped_length - base_length);
    std::size_t length = strlen(option) + folder.size() + 1 + new_folder.size();
    auto *map = static_cast<char *>(malloc(length + 1));
    if (!map) return nullptr;
    snprintf(map, length + 1, "%s%.*s=%.*s", option, static_cast<int>(folder.size()), folder.data(),
             static_cast<int>(new_folder.size()), new_folder.data());
    return map;
}

// The preprocessed text goes through murex-fc when the compiler writes it
// (-E): to standard output, or to the -o file, which murex-fc then writes
// itself.
struct text_route {
    bool filtered = false;   // -E: through copy_preprocessed
    bool rules = false;      // -M, -MM to standard output: through rewrite_rules_stream
    bool take_output = false;  // the -o of -E is murex-fc's to write
    const char *output = nullptr;  // the file murex-fc writes, or null for standard output
    int output_fd = 1;
};

text_route plan_route(const compiler_command &command)
{
    text_route route;
    route.rules = command.rule_only && !command.rule_path;
    route.filtered = command.preprocess_only && !command.rule_only;
    // With -o the driver would write the text itself; it is taken over
    // unless the driver is to refuse the command for more than one input.
    route.take_output = route.filtered && command.output && command.inputs == 1;
    // "-" is the driver's name for standard output.
    if (route.take_output && strcmp(command.output, "-") != 0) route.output = command.output;
    return route;
}

// The compiler's command: each source's copy in its place, and the options
// that make what the compiler writes name the sources; its rules sent to
// murex-fc's private file when rules says so. Null when out of memory.
char **compiler_arguments(const char *compiler, const compiler_command &command, const text_route &route,
                          const rule_files *rules)
{
    auto **argv = static_cast<char **>(malloc((command.count + 2 * command.source_count + 8) * sizeof(char *)));
    if (!argv) return nullptr;
    int n = 0;
    argv[n++] = const_cast<char *>(compiler);
    for (int i = 0, k = 0; i < command.count; ++i) {
        if (route.take_output && i == command.output_word) {
            if (!command.output_attached) ++i;
            continue;
        }
        if (k < command.source_count && command.sources[k].word == i) {
            const fc_source &source = command.sources[k++];
            argv[n++] = source.copy ? source.copy : command.args[i];
            continue;
        }
        argv[n++] = command.args[i];
    }
    if (rules && rules->through_private) {
        // Also where the driver would name the rule file after an -o it no longer sees.
        for (const char *const *word = rules->plan.redirect; *word; ++word) argv[n++] = const_cast<char *>(*word);
        argv[n++] = rules->private_path;
    }
    // Debug info names the copy as the source; appended last, the map is
    // the one the compiler applies to the copy's name.
    for (int k = 0; k < command.source_count; ++k)
        if (command.sources[k].copy && !(argv[n++] = make_copy_map(command.sources[k], command))) return nullptr;
    argv[n] = nullptr;
    return argv;
}

// The standard input the compiler reads, when a source's copy stands in
// for it; -1 otherwise.
int copied_standard_input(const compiler_command &command)
{
    for (int k = 0; k < command.source_count; ++k)
        if (command.sources[k].input_fd >= 0) return command.sources[k].input_fd;
    return -1;
}

// Runs the compiler, its standard output through murex-fc when the route
// says so. False, reported, when it could not be started or waited for.
bool compile(char **argv, const compiler_command &command, const text_route &route, int &status, bool &ours_ok)
{
    int pipe_fds[2] = {-1, -1};
    child_plan plan;
    plan.stdin_fd = copied_standard_input(command);
    if (route.filtered || route.rules) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            perror("murex-fc: pipe");
            return false;
        }
        ignore_for_self(SIGPIPE);  // a write error is reported instead
        plan.stdout_fd = pipe_fds[1];
    }
    pid_t pid = start_child(argv[0], argv, plan);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (pid < 0) {
        if (errno != EINTR) fprintf(stderr, "murex-fc: cannot run %s: %s\n", argv[0], strerror(errno));
        if (pipe_fds[0] >= 0) close(pipe_fds[0]);
        return false;
    }
    // Read to its end before the wait: the compiler may fill the pipe.
    if (route.filtered)
        ours_ok = copy_preprocessed(pipe_fds[0], route.output_fd, route.output ? route.output : "standard output",
                                    command);
    else if (route.rules)
        ours_ok = rewrite_rules_stream(pipe_fds[0], command);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    if (!wait_child(pid, status)) {
        perror("murex-fc: waitpid");
        return false;
    }
    return true;
}

// The -E output murex-fc writes itself. False, reported.
bool open_route_output(text_route &route)
{
    if (!route.output) return true;
    route.output_fd = open(route.output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (route.output_fd >= 0) return true;
    fprintf(stderr, "murex-fc: cannot open output file %s: %s\n", route.output, strerror(errno));
    return false;
}

// As the driver does, a failed run leaves no output behind. False, reported,
// when the output could not be written.
bool close_route_output(const text_route &route, bool keep)
{
    if (!route.output) return true;
    bool closed = close(route.output_fd) == 0;
    if (!closed && keep) fprintf(stderr, "murex-fc: cannot write %s: %s\n", route.output, strerror(errno));
    struct stat st;
    if ((!keep || !closed) && stat(route.output, &st) == 0 && S_ISREG(st.st_mode)) unlink(route.output);
    return closed;
}

// Ends as the compiler ended, or by a signal that came meanwhile.
[[noreturn]] void end_run(int status)
{
    if (ending_signal()) end_by_signal(ending_signal());
    end_like(status);
}

// Returns only a failure of murex-fc's own before the compiler ran.
int run(const char *compiler, compiler_command &command)
{
    catch_ending_signals();
    ignore_for_self(SIGXFSZ);  // a file over the size limit fails its write, which is reported
    if (!make_scratch()) return 1;
    if (!expand_sources(command)) {
        remove_scratch();
        return 1;
    }
    text_route route = plan_route(command);
    // Where the rules go is asked of the command as the user gave it.
    char **asking = compiler_arguments(compiler, command, text_route{}, nullptr);
    rule_files rules;
    if (!asking) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        remove_scratch();
        return 1;
    }
    if (!plan_rule_files(asking, command, rules)) {
        remove_scratch();
        end_run(1 << 8);  // by the signal that stopped the asking, if one did
    }
    char **argv = compiler_arguments(compiler, command, route, &rules);
    if (!argv) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        remove_scratch();
        return 1;
    }
    if (ending_signal() || !open_route_output(route)) {
        remove_scratch();
        end_run(1 << 8);
    }
    int status = 1 << 8;
    bool ours_ok = true;
    bool ran = compile(argv, command, route, status, ours_ok);
    if (ran) ours_ok = write_rule_files(command, rules) && ours_ok;
    remove_scratch();
    bool compiled = ran && succeeded(status);
    ours_ok = close_route_output(route, compiled && ours_ok) && ours_ok;
    if (!ran || (compiled && !ours_ok)) end_run(1 << 8);
    end_run(status);
}

// The compiler's name and where its arguments start: murex-fc COMPILER ...,
// or murex-COMPILER ... by a link's name. Null, having printed the usage, the
// help or the version, in which case status says how to end.
const char *read_compiler_name(int argc, char **argv, int &first, int &status)
{
    const char *self = base_name(argv[0]);
    if (strncmp(self, "murex-", 6) == 0 && strcmp(self, "murex-fc") != 0 && self[6]) {
        first = 1;
        return self + 6;
    }
    status = 0;
    if (argc < 2) {
        fputs(usage, stderr);
        status = 1;
    } else if (strcmp(argv[1], "--help") == 0) {
        fputs(help, stdout);
    } else if (strcmp(argv[1], "--version") == 0) {
        printf("murex-fc %s\n", MUREX_VERSION);
    } else {
        first = 2;
        return argv[1];
    }
    return nullptr;
}

// A closed standard descriptor would be taken by the next file opened, and
// the compiler's messages would land in it.
bool open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) return false;
    return true;
}

// The compiler refuses to write over an input; it would not see a copy as
// the source, so such a command goes to it as it stands.
bool overwrites_source(const compiler_command &command)
{
    for (int k = 0; command.output && k < command.source_count; ++k)
        if (same_file(command.output, command.sources[k].name)) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!open_standard_descriptors()) return 1;
    int first = 0, status = 0;  // the first of the compiler's arguments
    const char *compiler_name = read_compiler_name(argc, argv, first, status);
    if (!compiler_name) return status;
    const char *compiler = find_compiler(compiler_name);
    if (!compiler) {
        if (errno == ENOENT)
            fprintf(stderr, "murex-fc: %s: not found along PATH\n", compiler_name);
        else
            fputs("murex-fc: Cannot allocate memory\n", stderr);
        return 1;
    }
    static compiler_command command;
    if (!read_arguments(gfortran_profile, argc - first, argv + first, command) ||
        !command.profile->make_search(compiler, command.searched, command.search)) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return 1;
    }
    if (command.source_count == 0 || command.print_only || overwrites_source(command)) {
        // Nothing to expand: the compiler runs exactly as if started alone.
        argv[first - 1] = const_cast<char *>(compiler);
        exec_compiler(compiler, argv + first - 1);
        fprintf(stderr, "murex-fc: cannot run %s: %s\n", compiler, strerror(errno));
        return 1;
    }
    return run(compiler, command);
}
