// The dependency rule files of a run: where the compiler will write them,
// asked of its profile before it runs, and each one then written to the
// file the user's command names, naming the sources. main.cc calls these.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fc.h"

namespace {

// Any of these may make the compiler write a rule file.
bool may_write_rule_files(const compiler_command &command)
{
    return command.rule_file || (command.rule_only && command.rule_path) || command.preprocessor_words;
}

// The compiler wrote its rule into the private file: murex-fc writes it to
// the one target, which keeps its old text should that fail.
bool write_private_rule(const compiler_command &command, const rule_files &rules)
{
    int fd = open(rules.private_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // the compiler wrote none; nor would it have alone
    const rule_destination &target = rules.plan.targets[0];
    const fc_source *owner = target.source >= 0 ? &command.sources[target.source] : nullptr;
    rewrite_result done = rewrite_rule_file(fd, target.path, owner, false, command);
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
bool write_rule_in_place(const compiler_command &command, const rule_destination &target)
{
    int fd = open(target.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;  // none written
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return true;
    }
    rewrite_result done = rewrite_rule_file(fd, target.path, &command.sources[target.source], true, command);
    close(fd);
    if (done == rewrite_result::failed) discard_rule(target.path);
    return done != rewrite_result::failed;
}

}  // namespace

bool plan_rule_files(const char *compiler, char *const *argv, const compiler_command &command, rule_files &rules)
{
    if (!may_write_rule_files(command)) return true;
    rules.private_path = scratch_path("rules.d");
    if (!rules.private_path) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    if (!command.profile->find_rule_files(compiler, argv, rules.private_path, command, rules.plan)) return false;
    // One file for every rule: the compiler writes it privately. Rules that
    // go to several files, or to standard output, go where it puts them.
    const rule_plan &plan = rules.plan;
    rules.through_private = plan.redirect && plan.count == 1 && plan.targets[0].path;
    return true;
}

bool write_rule_files(const compiler_command &command, const rule_files &rules)
{
    if (!rules.private_path) return true;
    if (rules.through_private) return write_private_rule(command, rules);
    bool ok = true;
    for (int i = 0; i < rules.plan.count; ++i) {
        const rule_destination &target = rules.plan.targets[i];
        if (target.path && target.source >= 0) ok = write_rule_in_place(command, target) && ok;
    }
    return ok;
}
