// The entry of murex-fc: runs the compiler as given, except that every file
// it would preprocess is first translated line for line, each INCLUDE an
// #include, so that its own preprocessor includes them all. Where
// namespaces allow, the translations stand in their files' places and the
// compiler runs on the user's command; elsewhere they are copies in a
// private folder, each naming its file, and what the compiler writes about
// a copy names the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "../common/child.h"
#include "../common/paths.h"
#include "../common/replace_file.h"
#include "compiler.h"
#include "copies/copies.h"
#include "output/output.h"
#include "own_rules/own_rules.h"
#include "run.h"
#include "translate/bound.h"
#include "translate/translate.h"
#include "version.h"

namespace {

const char usage[] = "Usage: murex-fc COMPILER [ARGUMENTS...], or murex-COMPILER [ARGUMENTS...]\n";
// The help, around the list of known compilers.
void write_help(FILE *out)
{
    fputs("Usage: murex-fc COMPILER [ARGUMENTS...]\n"
          "       murex-COMPILER [ARGUMENTS...]   (a link to murex-fc, e.g. murex-gfortran)\n"
          "       COMPILER [ARGUMENTS...]         (a link to murex-fc named like the compiler)\n"
          "Runs the Fortran compiler as given, except that every source it would\n"
          "preprocess (by the suffixes below, any Fortran source under -cpp or\n"
          "-x f77-cpp-input/f95-cpp-input, none under -nocpp or -fpreprocessed) first\n"
          "has its include files expanded by murex, so that the compiler's own\n"
          "preprocessing sees macros and #ifdef inside them. Output, messages, debug\n"
          "info and dependency rules name the original files.\n"
          "COMPILER is a path or a name looked for along PATH, known by its name,\n"
          "else by its --version (an MPI wrapper by the compiler it runs):\n",
          out);
    write_compiler_names(out);
    fputs(". Each is read by its own rules, and preprocesses these suffixes:\n", out);
    write_compiler_suffixes(out);
    fputs("A link's compiler is the first program of its name along PATH that is not\n"
          "murex-fc.\n",
          out);
}

// The profile's prefix map OLD=NEW for a copy: the compiler's name for it
// ends in the source's name as written, and the part before (copy_root)
// goes. The compiler applies only the last map that matches, and this one
// comes last, so the user's maps are composed into it: the last of them
// whose OLD begins the source's name rewrites that part too. The compiler
// splits at the last '=': only the user's OLD may hold one, and NEW never
// does. Null when out of memory.
char *make_copy_map(const fc_source &source, const source_run &made, const compiler_command &command)
{
    const prefix_map *user = nullptr;
    for (int i = command.map_count - 1; i >= 0 && !user; --i)
        if (strncmp(source.name, command.maps[i].old_prefix, command.maps[i].old_length) == 0) user = &command.maps[i];
    std::string_view root(made.copy, made.copy_root);
    std::string_view old_part = user ? std::string_view(user->old_prefix, user->old_length) : std::string_view();
    const char *new_prefix = user ? user->new_prefix : "";
    std::size_t length = strlen(command.profile->prefix_map) + root.size() + old_part.size() + 1 + strlen(new_prefix);
    auto *map = static_cast<char *>(malloc(length + 1));
    if (!map) return nullptr;
    snprintf(map, length + 1, "%s%.*s%.*s=%s", command.profile->prefix_map, static_cast<int>(root.size()),
             root.data(), static_cast<int>(old_part.size()), old_part.data(), new_prefix);
    return map;
}

// The preprocessed text goes through murex-fc when the compiler writes it
// (-E): to standard output, or to the -o file, which murex-fc then writes
// itself.
struct text_route {
    bool filtered = false;   // -E: through copy_preprocessed
    bool rules = false;      // -M, -MM to standard output: through rewrite_rules_stream
    // -E with -M or -MM and no -MF: the compiler writes the rule after the
    // text, on standard output too, or there while the text goes to -o. It
    // writes it here instead, for murex-fc to rewrite once the text is done.
    char *rule_copy = nullptr;
    bool take_output = false;  // the -o of -E is murex-fc's to write
    const char *output = nullptr;  // the file murex-fc writes, or null for standard output
    int output_fd = 1;
    file_replacement replacement;  // the output's, written whole or not at all
};

// False when out of memory.
bool plan_route(const compiler_command &command, text_route &route)
{
    route.filtered = command.preprocess_only;
    route.rules = command.rule_only && !command.rule_path && !command.preprocess_only;
    if (command.preprocess_only && command.rule_only && !command.rule_path &&
        !(route.rule_copy = make_scratch_file_name("rule.d")))
        return false;
    // With -o the driver would write the text itself; it is taken over
    // unless the compiler is to refuse the command, for more than one
    // input or more than one -o. "-" is a file's name to gfortran here.
    route.take_output = route.filtered && command.output && command.inputs == 1 && command.output_count == 1;
    if (route.take_output) route.output = command.output;
    return true;
}

// The words murex-fc adds to the compiler's command, at out; how many.
// Null in out[0] when out of memory.
int add_own_words(char **out, const fc_run &run, const text_route &route, const rule_files *rules)
{
    const compiler_command &command = run.command;
    int n = 0;
    if (rules && rules->through_private) {
        // Also where the driver would name the rule file after an -o it no
        // longer sees.
        for (const char *const *word = rules->plan.redirect; *word; ++word) out[n++] = const_cast<char *>(*word);
        out[n++] = rules->private_path;
    }
    if (route.rule_copy) {
        out[n++] = const_cast<char *>("-MF");
        out[n++] = route.rule_copy;
    }
    // Where namespaces are refused, debug info names each copy as its
    // source; after the user's own maps, each is the one the
    // compiler applies to its copy's name. Copies in one slot share a map,
    // given once: the compiler copies every option into one string of its
    // environment, which a map per source of a large command would
    // overflow.
    const int first_map = n;
    for (int k = 0; command.profile->prefix_map && k < command.source_count; ++k) {
        if (!run.sources[k].copy) continue;
        if (!(out[n] = make_copy_map(command.sources[k], run.sources[k], command))) {
            out[0] = nullptr;
            return n + 1;
        }
        bool given = false;
        for (int i = first_map; i < n && !given; ++i) given = strcmp(out[i], out[n]) == 0;
        if (given)
            free(out[n]);
        else
            ++n;
    }
    return n;
}

// The compiler's command: each source's copy in its place, and the options
// that make what the compiler writes name the sources, its rules sent to
// murex-fc's private file when rules says so. murex-fc's own words go right
// after the user's last prefix map, or first: never after the last word,
// which may be an option still waiting for its own. Null when out of
// memory.
char **compiler_arguments(const char *compiler, const fc_run &run, const text_route &route, const rule_files *rules)
{
    const compiler_command &command = run.command;
    auto **argv = static_cast<char **>(malloc((command.count + 2 * command.source_count + 8) * sizeof(char *)));
    if (!argv) return nullptr;
    int n = 0;
    argv[n++] = const_cast<char *>(compiler);
    if (command.last_map_word < 0) {
        int added = add_own_words(argv + n, run, route, rules);
        if (added && !argv[n]) return nullptr;
        n += added;
    }
    for (int i = 0, k = 0; i < command.count; ++i) {
        if (route.take_output && i == command.output_word) {
            if (!command.output_attached) ++i;
            continue;
        }
        if (command.own_words && command.own_words[i]) continue;  // murex-fc's own rule options
        if (k < command.source_count && command.sources[k].word == i) {
            const source_run &source = run.sources[k++];
            argv[n++] = source.copy ? source.copy : command.args[i];
            continue;
        }
        argv[n++] = command.args[i];
        if (i == command.last_map_word) {
            int added = add_own_words(argv + n, run, route, rules);
            if (added && !argv[n]) return nullptr;
            n += added;
        }
    }
    argv[n] = nullptr;
    return argv;
}

// The standard input the compiler reads, when a source's copy stands in
// for it; -1 otherwise.
int copied_standard_input(const fc_run &run)
{
    for (int k = 0; k < run.command.source_count; ++k)
        if (run.sources[k].input_fd >= 0) return run.sources[k].input_fd;
    return -1;
}

// Starts the compiler; a command line too long to start with goes into a
// response file, as the driver takes one. Only then: the driver copies the
// options it reads into its children's environment, where a long response
// file would not fit, so a command that starts as it is stays as it is.
pid_t start_child_by_response_file(const char *compiler, char **argv, const child_plan &plan)
{
    pid_t pid = start_child(compiler, argv, plan);
    if (pid >= 0 || errno != E2BIG) return pid;
    char *path = write_response_file(scratch_folder(), argv);
    if (!path) {
        errno = E2BIG;
        return -1;
    }
    char *short_argv[] = {argv[0], nullptr, nullptr};
    auto *word = static_cast<char *>(malloc(strlen(path) + 2));
    if (!word) {
        free(path);
        errno = E2BIG;
        return -1;
    }
    word[0] = '@';
    strcpy(word + 1, path);
    short_argv[1] = word;
    pid = start_child(compiler, short_argv, plan);
    free(word);
    free(path);
    return pid;
}

// Runs the compiler, its standard output through murex-fc when the route
// says so. False, reported, when it could not be started or waited for.
bool compile(const char *compiler, char **argv, const fc_run &run, const text_route &route, int &status, bool &ours_ok)
{
    int pipe_fds[2] = {-1, -1};
    child_plan plan;
    plan.stdin_fd = copied_standard_input(run);
    if (route.filtered || route.rules) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            perror("murex-fc: pipe");
            return false;
        }
        ignore_for_self(SIGPIPE);  // a write error is reported instead
        plan.stdout_fd = pipe_fds[1];
    }
    pid_t pid = start_child_by_response_file(compiler, argv, plan);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (pid < 0) {
        if (errno != EINTR) fprintf(stderr, "murex-fc: cannot run %s: %s\n", compiler, strerror(errno));
        if (pipe_fds[0] >= 0) close(pipe_fds[0]);
        return false;
    }
    // From here a signal ends the run once the compiler has, and the rule
    // files it wrote are rewritten first: left naming the copies, they would
    // break the next build.
    defer_ending_signals();
    // Read to its end before the wait: the compiler may fill the pipe.
    if (route.filtered)
        ours_ok = run.command.profile->copy_preprocessed(pipe_fds[0], route.output_fd,
                                                         route.output ? route.output : "standard output", run);
    else if (route.rules)
        ours_ok = rewrite_rules_stream(pipe_fds[0], run);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    if (!wait_child(pid, status)) {
        perror("murex-fc: waitpid");
        return false;
    }
    return true;
}

// The rule of -E -M, once the text is through, to standard output. False,
// reported.
bool write_rule_copy(const text_route &route, const fc_run &run)
{
    if (!route.rule_copy) return true;
    int fd = open(route.rule_copy, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // the compiler failed before the rule
    bool ok = rewrite_rules_stream(fd, run);
    close(fd);
    return ok;
}

// The -E output murex-fc writes itself. False, reported.
bool open_route_output(text_route &route)
{
    if (!route.output) return true;
    if (begin_replacement(route.replacement, route.output)) {
        route.output_fd = route.replacement.fd;
        return true;
    }
    fprintf(stderr, "murex-fc: cannot open output file %s: %s\n", route.output, strerror(errno));
    // The run fails, and the driver removes the output of a failed run,
    // whatever it held.
    struct stat st;
    if (stat(route.output, &st) == 0 && S_ISREG(st.st_mode)) unlink(route.output);
    return false;
}

// As the driver does, a failed run leaves no output behind. False, reported,
// when the output could not be written.
bool close_route_output(text_route &route, bool keep)
{
    if (!route.output) return true;
    bool closed = true;
    if (keep) {
        closed = finish_replacement(route.replacement);
        if (!closed) fprintf(stderr, "murex-fc: cannot write %s: %s\n", route.output, strerror(errno));
    } else {
        abandon_replacement(route.replacement);
    }
    struct stat st;
    if ((!keep || !closed) && stat(route.output, &st) == 0 && S_ISREG(st.st_mode)) unlink(route.output);
    return closed;
}

// Ends as the compiler ended, or by a signal that came meanwhile, which
// the compiler got too.
[[noreturn]] void end_run(int status)
{
    if (ending_signal()) end_by_signal(ending_signal(), false);
    end_like(status);
}

// What a signal that ends murex-fc while no compiler runs leaves: nothing.
void clean_up_at_once()
{
    remove_scratch_at_once();
    remove_temporary_files();
}

// Every capability the namespace gave goes before murex-fc writes a file of
// the user's or starts the compiler. False, reported, the scratch folder
// removed.
bool let_go_of_privileges()
{
    if (give_up_privileges()) return true;
    perror("murex-fc: cannot give up the capabilities of its namespace");
    remove_scratch();
    return false;
}

// Runs the compiler, started as word, and ends as it ended, rewriting or
// writing what it leaves to murex-fc: its -E text and its dependency rules.
// in_namespace: this process is in a mount namespace of its own. Returns
// only a failure of murex-fc's own before the compiler ran.
int compile_and_finish(const char *compiler, const char *word, const fc_run &run, bool in_namespace)
{
    const compiler_command &command = run.command;
    if (!command.profile->writes_rules && command.rule_only) {
        if (!let_go_of_privileges()) return 1;
        // The rule is the whole output, as GNU's driver gives it: nothing to compile.
        bool written = write_own_rules(compiler, run);
        remove_scratch();
        end_run(written ? 0 : 1 << 8);
    }
    text_route route;
    // Where the rules go is asked of the command as the user gave it.
    rule_files rules;
    char **asking = plan_route(command, route) ? compiler_arguments(word, run, text_route{}, nullptr) : nullptr;
    if (!asking) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        remove_scratch();
        return 1;
    }
    if (command.profile->writes_rules && !plan_rule_files(compiler, asking, run, rules)) {
        remove_scratch();
        end_run(1 << 8);  // by the signal that stopped the asking, if one did
    }
    if (!hold_rule_files(run, rules, in_namespace)) {
        remove_scratch();
        return 1;
    }
    if (!let_go_of_privileges()) return 1;
    write_held_rules(run, rules);
    char **argv = compiler_arguments(word, run, route, &rules);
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
    bool ran = compile(compiler, argv, run, route, status, ours_ok);
    if (ran) {
        bool rules_ok = command.profile->writes_rules
                            ? write_rule_files(run, rules) && write_rule_copy(route, run)
                            : write_own_rules(compiler, run);
        ours_ok = rules_ok && ours_ok;
    }
    remove_scratch();
    bool compiled = ran && succeeded(status);
    ours_ok = close_route_output(route, compiled && ours_ok) && ours_ok;
    if (!ran || (compiled && !ours_ok)) end_run(1 << 8);
    end_run(status);
}

// Where namespaces are refused: each file the compiler reads copied as
// its translation into the scratch folder, each include naming a copy,
// and each source's copy given to the compiler by its path.
int run_with_copies(const char *compiler, const char *word, fc_run &run)
{
    const compiler_command &command = run.command;
    for (int k = 0; k < command.source_count; ++k) clear_files(run.sources[k].files);
    catch_ending_signals(clean_up_at_once);
    clean_up_on_write_signals();
    ignore_for_self(SIGXFSZ);  // a file over the size limit fails its write, which is reported
    if (!make_scratch()) return 1;
    translation_set set;
    set.as_copies = true;
    // A compiler that writes no rules has its modules read from the
    // expansion.
    const bool own_rules = !command.profile->writes_rules && (command.rule_only || command.rule_file);
    if (!translate_sources(run, set) || !write_copies(run, set) || (own_rules && !expand_in_memory(run))) {
        remove_scratch();
        return 1;
    }
    return compile_and_finish(compiler, word, run, false);
}

// The translations stand in their files' places: the compiler runs on the
// user's command. It replaces murex-fc unless something is left to do after
// it (flang's -E text, whose markers build tools do not read). Returns only
// a failure of murex-fc's own.
int run_in_place(const char *compiler, const char *word, fc_run &run, char **user_argv, int stdin_fd,
                 bool in_namespace)
{
    const compiler_command &command = run.command;
    if (stdin_fd >= 0 && (dup2(stdin_fd, 0) != 0 || close(stdin_fd) != 0)) {
        perror("murex-fc: standard input");
        return 1;
    }
    const compiler_profile &profile = *command.profile;
    if (command.preprocess_only && !profile.writes_rules) {
        catch_ending_signals();
        ignore_for_self(SIGXFSZ);
        return compile_and_finish(compiler, word, run, in_namespace);
    }
    if (!profile.writes_rules && command.rule_only)
        return expand_in_memory(run) ? compile_and_finish(compiler, word, run, in_namespace) : 1;
    if (!let_go_of_privileges()) return 1;
    // Written before the compile, as the driver writes its own before it
    // compiles: the files are known.
    if (!profile.writes_rules && command.rule_file &&
        (!expand_in_memory(run) || !write_own_rules(compiler, run)))
        return 1;
    bool own_words = false;
    for (int i = 0; command.own_words && i < command.count; ++i) own_words = own_words || command.own_words[i];
    char **argv = own_words ? compiler_arguments(word, run, text_route{}, nullptr) : user_argv;
    if (!argv) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return 1;
    }
    argv[0] = const_cast<char *>(word);
    exec_compiler(compiler, argv);
    fprintf(stderr, "murex-fc: cannot run %s: %s\n", compiler, strerror(errno));
    return 1;
}

bool reads_standard_input(const compiler_command &command)
{
    for (int k = 0; k < command.source_count; ++k)
        if (strcmp(command.sources[k].name, "-") == 0) return true;
    return false;
}

// Each file the compiler reads translated line for line, bound in its
// place where namespaces allow it. Returns only a failure of murex-fc's own.
int translate_and_compile(const char *compiler, const char *word, fc_run &run, char **user_argv)
{
    // Standard input is read once: where it is a source, the mode is known
    // before it is read.
    const bool standard_input = reads_standard_input(run.command);
    int tmpfs = standard_input ? enter_translation_namespace() : -1;
    if (standard_input && tmpfs < 0) return run_with_copies(compiler, word, run);
    translation_set set;
    if (!translate_sources(run, set)) return 1;
    int stdin_fd = -1;
    if (set.count && tmpfs < 0 && (tmpfs = enter_translation_namespace()) < 0)
        return run_with_copies(compiler, word, run);
    if (set.count && !bind_translations(tmpfs, set, stdin_fd)) {
        if (standard_input) {
            fprintf(stderr, "murex-fc: cannot bind the translations: %s\n", strerror(errno));
            return 1;
        }
        return run_with_copies(compiler, word, run);
    }
    if (tmpfs >= 0) close(tmpfs);
    return run_in_place(compiler, word, run, user_argv, stdin_fd, tmpfs >= 0);
}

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

// The command read by the compiler's profile. A compiler whose name does not say which it is is asked only when, read as
// gfortran reads it, the command has a source to expand or reads standard
// input; profile stays null when it has none, and for a flang that honours
// no marker. False, reported.
bool read_arguments_by_profile(const char *name, const char *compiler, int count, char **args,
                               compiler_command &command, const compiler_profile *&profile)
{
    profile = profile_by_name(name, compiler);
    if (profile && profile->honours_no_marker && profile->honours_no_marker(name, compiler)) {
        profile = nullptr;  // untouched
        return true;
    }
    if (!read_arguments(profile ? *profile : gfortran_profile, count, args, command)) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    if (!profile) {
        // Standard input without -x is nothing gfortran compiles, but
        // Fortran to flang.
        if ((command.source_count == 0 && !names_standard_input(command)) || command.print_only) return true;
        if (!(profile = ask_profile(name, compiler))) return false;
        if (profile != &gfortran_profile) {
            // The first reading is held, as everything the run refers to,
            // until the process ends.
            static compiler_command as_gfortran;
            as_gfortran = command;
            command = compiler_command{};
            if (!read_arguments(*profile, count, args, command)) {
                fputs("murex-fc: Cannot allocate memory\n", stderr);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!open_standard_descriptors()) return 1;
    const char *compiler_name = nullptr;
    int first = 0;  // the first of the compiler's arguments
    switch (read_invocation(argc, argv, compiler_name, first)) {
    case invocation::usage: fputs(usage, stderr); return 1;
    case invocation::help: write_help(stdout); return 0;
    case invocation::version: printf("murex-fc %s\n", MUREX_VERSION); return 0;
    case invocation::compile: break;
    }
    const char *compiler = find_compiler(compiler_name);
    if (!compiler) {
        if (errno == ENOENT)
            fprintf(stderr, "murex-fc: %s: not found along PATH\n", compiler_name);
        else
            fputs("murex-fc: Cannot allocate memory\n", stderr);
        return 1;
    }
    static compiler_command command;
    const compiler_profile *profile = nullptr;
    if (!read_arguments_by_profile(compiler_name, compiler, argc - first, argv + first, command, profile)) return 1;
    // A last option without its word would take the first word murex-fc
    // adds; the compiler refuses such a command in its own words.
    if (!profile || command.source_count == 0 || command.print_only || command.lacks_word ||
        overwrites_source(command)) {
        // Nothing to expand: the compiler runs exactly as if started alone.
        argv[first - 1] = const_cast<char *>(compiler_word(compiler_name, compiler));
        exec_compiler(compiler, argv + first - 1);
        fprintf(stderr, "murex-fc: cannot run %s: %s\n", compiler, strerror(errno));
        return 1;
    }
    // What each stage makes of the sources, held until the process ends.
    static fc_run run{command, {}, new (std::nothrow) source_run[command.source_count]};
    if (!run.sources || !profile->make_search(compiler, command.searched, run.search)) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return 1;
    }
    return translate_and_compile(compiler, compiler_word(compiler_name, compiler), run, argv + first - 1);
}
