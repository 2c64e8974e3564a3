// Dependency rules for a compiler that writes none (flang): murex-fc takes
// -M, -MM, -MD, -MMD, -MF, -MT, -MQ and -MP from its command line and
// writes, from the files it expanded, the rules GNU's driver writes for the
// same options, in the same files. main.cc calls write_own_rules once.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/descriptor_io.h"
#include "../common/paths.h"
#include "../common/replace_file.h"
#include "fc.h"

namespace {

// gfortran's targets, measured with gfortran 12: -MT as written and -MQ
// quoted, in order, then the source's base name with .o, then the -o file
// of a run that is not -E or -M.
bool add_targets(const fc_source &source, const compiler_command &command, growing_text &names,
                 std::size_t *ends, std::size_t &count)
{
    auto finish = [&] { ends[count++] = names.size; names.add('\0'); };
    for (int i = 0; i < command.target_count; ++i) {
        if (command.targets[i].quoted)
            add_make_quoted(names, command.targets[i].name);
        else
            names.add(command.targets[i].name);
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

}  // namespace

bool add_own_rule(growing_text &out, const fc_source &source, const compiler_command &command)
{
    growing_text names;
    std::size_t room = command.target_count + 2;
    auto *ends = static_cast<std::size_t *>(malloc(room * sizeof(std::size_t)));
    auto *targets = static_cast<const char **>(malloc(room * sizeof(const char *)));
    std::size_t count = 0;
    bool ok = ends && targets && add_targets(source, command, names, ends, count);
    for (std::size_t i = 0; ok && i < count; ++i) targets[i] = names.data + (i ? ends[i - 1] + 1 : 0);
    ok = ok && add_source_rule(out, targets, count, source, command);
    free(ends);
    free(targets);
    return ok;
}

namespace {

bool write_rule_file(const char *path, const growing_text &rule)
{
    bool written = replace_file(path, rule.data, rule.size);
    if (!written) fprintf(stderr, "murex-fc: cannot write the dependency file %s: %s\n", path, strerror(errno));
    return written;
}

}  // namespace

bool write_own_rules(const compiler_command &command)
{
    if (!command.rule_only && !command.rule_file) return true;
    growing_text to_output;  // -M, -MM without -MF: every source's rule, in order
    bool ok = true;
    for (int k = 0; k < command.source_count; ++k) {
        const fc_source &source = command.sources[k];
        if (!source.copy && source.input_fd < 0) continue;  // left to the compiler, which reports it
        growing_text rule;
        if (!add_own_rule(command.rule_only && !command.rule_path ? to_output : rule, source, command)) {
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
