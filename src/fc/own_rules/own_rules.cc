// Dependency rules for a compiler that writes none (flang): murex-fc takes
// -M, -MM, -MD, -MMD, -MF, -MT, -MQ and -MP from its command line and
// writes, from the files it expanded and the modules the text provides and
// uses, the rules GNU's driver writes for the same options, in the same
// files. main.cc calls write_own_rules once.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/descriptor_io.h"
#include "../../common/paths.h"
#include "../../common/replace_file.h"
#include "../output/output.h"
#include "../run.h"
#include "own_rules.h"

namespace {

// A module's file, as the compiler writes it: in the module folder (-J,
// -module-dir), else the working folder. malloc'd; null when out of memory.
char *module_file(const char *name, const compiler_command &command)
{
    char *file = with_suffix(name, ".mod");
    if (!file || !command.searched.module_dir) return file;
    char *in_folder = join_path(command.searched.module_dir, file);
    free(file);
    return in_folder;
}

// Where the compiler finds a module it uses, measured with flang 19 and 22:
// the working folder, -I in order, then the module folder. A module found
// in none of them is the compiler's own (ISO_C_BINDING, OMP_LIB), which no
// build makes, or one the compile failed without: listed by neither.
// malloc'd; null when it is none or memory ran out.
char *find_module_file(const char *name, const compiler_command &command, bool &failed)
{
    char *file = with_suffix(name, ".mod");
    if (!file || access(file, F_OK) == 0) {
        failed = !file;
        return file;
    }
    for (const search_place *p = command.searched.include_dirs.first; p; p = p->next) {
        char *in_folder = join_path(p->dir, file);
        if (!in_folder || access(in_folder, F_OK) == 0) {
            free(file);
            failed = !in_folder;
            return in_folder;
        }
        free(in_folder);
    }
    char *in_module_folder = command.searched.module_dir ? join_path(command.searched.module_dir, file) : nullptr;
    free(file);
    failed = command.searched.module_dir && !in_module_folder;
    if (in_module_folder && access(in_module_folder, F_OK) == 0) return in_module_folder;
    free(in_module_folder);
    return nullptr;
}

// gfortran's targets, measured with gfortran 12: -MT as written and -MQ
// quoted, in order, then the files of the modules the source provides,
// then the source's base name with .o, then the -o file of a run that is
// not -E or -M.
bool add_targets(const fc_source &source, const compiler_command &command, const module_names &provided,
                 growing_text &names, std::size_t &count)
{
    auto finish = [&] { ++count; names.add('\0'); };
    for (int i = 0; i < command.target_count; ++i) {
        if (command.targets[i].quoted)
            add_make_quoted(names, command.targets[i].name);
        else
            names.add(command.targets[i].name);
        finish();
    }
    for (std::size_t at = 0; at < provided.names.size; at += strlen(provided.names.data + at) + 1) {
        char *file = module_file(provided.names.data + at, command);
        if (!file) return false;
        add_make_quoted(names, file);
        free(file);
        finish();
    }
    char *object = with_suffix(base_name(source.name), ".o");
    if (!object) return false;
    add_make_quoted(names, object);
    free(object);
    finish();
    if (command.output && !command.preprocess_only && !command.rule_only) {
        add_make_quoted(names, command.output);
        finish();
    }
    return !names.failed;
}

// The files of the modules the source uses, other than those it provides,
// where the compiler found them, into files. False when out of memory.
bool add_used_files(const source_modules &modules, const compiler_command &command, growing_text &files,
                    std::size_t &count)
{
    const module_names &used = modules.used;
    for (std::size_t at = 0; at < used.names.size; at += strlen(used.names.data + at) + 1) {
        const char *name = used.names.data + at;
        if (modules.provided.has(name, strlen(name))) continue;
        bool failed = false;
        char *file = find_module_file(name, command, failed);
        if (failed) return false;
        if (!file) continue;
        files.add(file);
        files.add('\0');
        ++count;
        free(file);
    }
    return !files.failed;
}

// Pointers to the NUL-ended strings of list, count of them; malloc'd.
const char **split_names(const growing_text &list, std::size_t count)
{
    auto *names = static_cast<const char **>(malloc((count + 1) * sizeof(const char *)));
    for (std::size_t i = 0, at = 0; names && i < count; ++i, at += strlen(list.data + at) + 1)
        names[i] = list.data + at;
    return names;
}

bool add_rule(growing_text &out, const char *compiler, int k, const fc_run &run)
{
    const compiler_command &command = run.command;
    const fc_source &source = command.sources[k];
    // Under -E the compiler reads no module, and gfortran names none.
    source_modules modules;
    if (!command.preprocess_only && !find_source_modules(compiler, k, run, modules)) return false;
    growing_text names, used;
    std::size_t count = 0, used_count = 0;
    bool ok = add_targets(source, command, modules.provided, names, count) &&
              add_used_files(modules, command, used, used_count);
    const char **targets = ok ? split_names(names, count) : nullptr;
    const char **used_files = ok ? split_names(used, used_count) : nullptr;
    ok = targets && used_files && add_source_rule(out, targets, count, used_files, used_count, k, run);
    free(targets);
    free(used_files);
    return ok;
}

bool write_rule_file(const char *path, const growing_text &rule)
{
    bool written = replace_file(path, rule.data, rule.size);
    if (!written) fprintf(stderr, "murex-fc: cannot write the dependency file %s: %s\n", path, strerror(errno));
    return written;
}

}  // namespace

bool write_own_rules(const char *compiler, const fc_run &run)
{
    const compiler_command &command = run.command;
    if (!command.rule_only && !command.rule_file) return true;
    growing_text to_output;  // -M, -MM without -MF: every source's rule, in order
    bool ok = true;
    for (int k = 0; k < command.source_count; ++k) {
        const fc_source &source = command.sources[k];
        if (!run.sources[k].read) continue;  // left to the compiler, which reports it
        growing_text rule;
        if (!add_rule(command.rule_only && !command.rule_path ? to_output : rule, compiler, k, run)) {
            fputs("murex-fc: cannot write the dependency rule: Cannot allocate memory\n", stderr);
            return false;
        }
        if (command.rule_only && !command.rule_path) continue;
        // As with GNU's driver, a second source's rule in the same file
        // takes the first one's place.
        char *path = command.profile->rule_file(source.name, command.output, command.rule_path);
        if (!path) {
            fputs("murex-fc: Cannot allocate memory\n", stderr);
            return false;
        }
        ok = write_rule_file(path, rule) && ok;
        free(path);
    }
    if (to_output.size && !write_all(1, to_output.data, to_output.size)) {
        fprintf(stderr, "murex-fc: cannot write the dependency rule: %s\n", strerror(errno));
        ok = false;
    }
    return ok;
}

bool add_own_rule(growing_text &out, int k, const fc_run &run)
{
    const module_names none;
    growing_text names;
    std::size_t count = 0;
    const char **targets =
        add_targets(run.command.sources[k], run.command, none, names, count) ? split_names(names, count) : nullptr;
    bool ok = targets && add_source_rule(out, targets, count, nullptr, 0, k, run);
    free(targets);
    return ok;
}
