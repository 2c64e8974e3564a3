// Dependency output: the files that went into the text, written as a make
// rule that make, ninja and CMake read back, so that a build reruns murex
// when an included file changes.
#include "depend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/descriptor_io.h"
#include "../common/growing_text.h"
#include "../common/replace_file.h"
#include "rule_names.h"

namespace {

using text = growing_text;

void add_bytes(void *to, const char *bytes, std::size_t length) { static_cast<text *>(to)->add(bytes, length); }

// Every name but an -MT target, which stays as written. Remembers the first
// that make and Ninja cannot both read back.
void add_quoted(text &out, const char *name, rule_place place, const char *&unwritable)
{
    if (quote_rule_name(name, place, add_bytes, &out) == rule_name::unreadable && !unwritable) unwritable = name;
}

void report(const char *path, const char *reason)
{
    fprintf(stderr, "Cannot write dependency file %s: %s\n", path ? path : "(standard output)", reason);
}

// Says why name cannot be written, a control byte shown as \xNN, so that
// none reaches the terminal.
void report_unwritable(const char *path, const char *name)
{
    text reason;
    reason.add("the name \"");
    for (const char *p = name; *p; ++p) {
        unsigned char c = *p;
        char shown[5] = {*p};
        if (c < 0x20 || c == 0x7f) snprintf(shown, sizeof shown, "\\x%02x", c);
        reason.add(shown);
    }
    reason.add("\" cannot be written so that make and Ninja read it back");
    const char *shown = reason.c_str();
    report(path, reason.failed ? strerror(ENOMEM) : shown);
}

// The rule into rule; false, reported, when it cannot be made.
bool make_rule(const dependency_settings &settings, const file_list &files, text &rule)
{
    const char *unwritable = nullptr;
    for (int i = 0; i < settings.target_count; ++i) {
        if (i) rule.add(' ');
        const dependency_target &t = settings.targets[i];
        if (t.quoted)
            add_quoted(rule, t.name, rule_place::target, unwritable);
        else
            rule.add(t.name);
    }
    if (!settings.target_count) add_quoted(rule, settings.target, rule_place::target, unwritable);
    rule.add(':');
    for (std::size_t i = 0; i < files.count; ++i) {
        if (files.files[i].system_only && settings.user_only) continue;
        rule.add(" \\\n ");
        add_quoted(rule, files.files[i].name, rule_place::prerequisite, unwritable);
    }
    rule.add('\n');
    // An empty rule for each include keeps make going once it is deleted.
    for (std::size_t i = settings.source_listed ? 1 : 0; settings.phony && i < files.count; ++i) {
        if (files.files[i].system_only && settings.user_only) continue;
        rule.add('\n');
        add_quoted(rule, files.files[i].name, rule_place::target, unwritable);
        rule.add(":\n");
    }
    if (unwritable) {
        report_unwritable(settings.file, unwritable);
        return false;
    }
    if (rule.failed) {
        report(settings.file, strerror(ENOMEM));
        return false;
    }
    return true;
}

bool write_rule_to(const char *path, int fd, const text &rule)
{
    if (write_all(fd, rule.data, rule.size)) return true;
    report(path, strerror(errno));
    return false;
}

}  // namespace

bool add_target(dependency_settings &settings, const char *name, bool quoted)
{
    void *grown = realloc(settings.targets, (settings.target_count + 1) * sizeof *settings.targets);
    if (!grown) return false;
    settings.targets = static_cast<dependency_target *>(grown);
    settings.targets[settings.target_count++] = dependency_target{name, quoted};
    return true;
}

bool write_dependency_rule(const dependency_settings &settings, const file_list &files, int fd)
{
    text rule;
    bool written = make_rule(settings, files, rule) && write_rule_to(settings.file, fd, rule);
    return written;
}

bool write_dependency_file(const dependency_settings &settings, const file_list &files)
{
    text rule;
    bool written = make_rule(settings, files, rule);
    if (written && !settings.file) {
        written = write_rule_to(settings.file, 1, rule);
    } else if (written) {
        file_replacement file;
        written = begin_replacement(file, settings.file);
        if (!written) report(settings.file, strerror(errno));
        if (written && !write_rule_to(settings.file, file.fd, rule)) {
            abandon_replacement(file);
            written = false;
        } else if (written && !finish_replacement(file)) {
            report(settings.file, strerror(errno));
            written = false;
        }
    }
    return written;
}
