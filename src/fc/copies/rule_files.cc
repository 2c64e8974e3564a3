// The dependency rule files of a run: where the compiler will write them,
// asked of its profile before it runs, and each one then written to the
// file the user's command names, naming the sources. main.cc calls these.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/growing_text.h"
#include "../../common/replace_file.h"
#include "../output/output.h"
#include "../own_rules/own_rules.h"
#include "../run.h"
#include "../translate/bound.h"
#include "copies.h"

namespace {

// Any of these may make the compiler write a rule file.
bool may_write_rule_files(const compiler_command &command)
{
    return command.rule_file || (command.rule_only && command.rule_path) || command.preprocessor_words;
}

// The compiler wrote its rule into the private file: murex-fc writes it to
// the one target, which keeps its old text should that fail.
bool write_private_rule(const fc_run &run, const rule_files &rules)
{
    int fd = open(rules.private_path, O_RDONLY | O_CLOEXEC);
    const rule_destination &target = rules.plan.targets[0];
    if (fd < 0) {
        // The compiler wrote none, nor would it have alone: a rule file
        // murex-fc made for it goes.
        if (rules.made_held) unlink(target.path);
        return true;
    }
    rewrite_result done = rewrite_rule_file(fd, target.path, target.source, false, run);
    close(fd);
    return done != rewrite_result::failed;
}

// A rule the compiler wrote that names a copy and could not be rewritten:
// no build tool may read it. Through a link, the file it leads to is
// emptied, since removing the link would leave that file as it is.
void discard_rule(const char *path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (truncate(path, 0) == 0) return;
    } else if (unlink(path) == 0) {
        return;
    }
    fprintf(stderr, "murex-fc: cannot remove the dependency file %s: %s\n", path, strerror(errno));
}

// The compiler wrote the target itself: rewritten where it is a regular
// file. A device or FIFO is never read back; what the compiler wrote there
// has gone by.
bool write_rule_in_place(const fc_run &run, const rule_destination &target)
{
    int fd = open(target.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;  // none written
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return true;
    }
    rewrite_result done = rewrite_rule_file(fd, target.path, target.source, true, run);
    close(fd);
    if (done == rewrite_result::failed) discard_rule(target.path);
    return done != rewrite_result::failed;
}

// A regular file, or none yet: where a rule waits for a build tool to read
// it. A device, a FIFO or standard output is no such place.
bool is_plain_target(const char *path)
{
    if (strcmp(path, "-") == 0) return false;
    struct stat st;
    return stat(path, &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
}

// The compiler wrote the rule into the private file bound over the
// target's name: murex-fc writes it into the target itself, in place.
bool write_held_rule(const fc_run &run, const rule_files &rules, int i)
{
    const rule_destination &target = rules.plan.targets[i];
    int fd = open(rules.held_private[i], O_RDONLY | O_CLOEXEC);
    struct stat st;
    // None written, as when the compile failed first: the rule that stands
    // lists what the source holds.
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_size == 0)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        close(rules.held[i]);
        return true;
    }
    bool ok = rewrite_rule_into(fd, rules.held[i], target.path, target.source, run);
    close(fd);
    close(rules.held[i]);
    return ok;
}

}  // namespace

bool plan_rule_files(const char *compiler, char *const *argv, const fc_run &run, rule_files &rules)
{
    if (!may_write_rule_files(run.command)) return true;
    rules.private_path = scratch_path("rules.d");
    if (!rules.private_path) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    if (!run.command.profile->find_rule_files(compiler, argv, rules.private_path, run, rules.plan)) return false;
    // One file for every rule: the compiler writes it privately. Rules that
    // go to several files, or to standard output, go where it puts them.
    const rule_plan &plan = rules.plan;
    rules.through_private = plan.redirect && plan.count == 1 && plan.targets[0].path;
    return true;
}

bool write_rule_files(const fc_run &run, const rule_files &rules)
{
    if (!rules.private_path) return true;
    if (rules.through_private) return write_private_rule(run, rules);
    bool ok = true;
    for (int i = 0; i < rules.plan.count; ++i) {
        const rule_destination &target = rules.plan.targets[i];
        if (!target.path || target.source < 0) continue;
        ok = (rules.held && rules.held[i] >= 0 ? write_held_rule(run, rules, i) : write_rule_in_place(run, target)) && ok;
    }
    return ok;
}

bool hold_rule_files(const fc_run &run, rule_files &rules, bool can_bind)
{
    const compiler_command &command = run.command;
    // Only a compile leaves an object for a build to trust.
    if (!rules.private_path || !command.rule_file || command.preprocess_only || command.rule_only) return true;
    const rule_plan &plan = rules.plan;
    rules.held = static_cast<int *>(malloc(plan.count * sizeof(int)));
    rules.held_private = static_cast<char **>(calloc(plan.count, sizeof(char *)));
    if (!rules.held || !rules.held_private) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    for (int i = 0; i < plan.count; ++i) {
        rules.held[i] = -1;
        const rule_destination &target = plan.targets[i];
        if (!target.path || target.source < 0 || !is_plain_target(target.path)) continue;
        if (rules.through_private || !can_bind) continue;
        // Opened as the user may open it; a file that may not be written is
        // left to the compiler, which fails on it as it fails alone.
        int fd = open(target.path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        char name[32];
        snprintf(name, sizeof name, "rules-%d.d", i);
        char *private_file = scratch_path(name);
        int made = private_file ? open(private_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        if (made >= 0 && close(made) == 0 && bind_file_over(private_file, target.path)) {
            rules.held[i] = fd;
            rules.held_private[i] = private_file;
        } else {
            close(fd);
            free(private_file);
        }
    }
    return true;
}

void write_held_rules(const fc_run &run, rule_files &rules)
{
    if (!rules.held) return;
    const rule_plan &plan = rules.plan;
    for (int i = 0; i < plan.count; ++i) {
        const rule_destination &target = plan.targets[i];
        if (!target.path || target.source < 0 || !is_plain_target(target.path)) continue;
        growing_text rule;
        // Quiet: the compiler's own rule follows, and a failure here is its.
        if (!add_own_rule(rule, target.source, run)) continue;
        if (rules.held[i] >= 0) {
            overwrite_rule_in_place(rules.held[i], rule.data, rule.size);
        } else if (rules.through_private) {
            struct stat st;
            bool there = stat(target.path, &st) == 0;
            rules.made_held = replace_file(target.path, rule.data, rule.size) && !there;
        }
    }
}
