// Dependency output: the files that went into the text, written as a make
// rule that make, ninja and CMake read back, so that a build reruns murex
// when an included file changes.
#include "depend.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/replace_file.h"

namespace {

// A growing byte string; a failed allocation marks it and drops the rest.
struct text {
    char *data = nullptr;
    std::size_t size = 0, room = 0;
    bool failed = false;

    void add(const char *bytes, std::size_t length)
    {
        if (failed) return;
        if (size + length > room) {
            std::size_t grown = room ? room * 2 : 1024;
            while (grown < size + length) grown *= 2;
            void *more = realloc(data, grown);
            if (!more) {
                failed = true;
                return;
            }
            data = static_cast<char *>(more);
            room = grown;
        }
        memcpy(data + size, bytes, length);
        size += length;
    }
    void add(const char *s) { add(s, strlen(s)); }
    void add(char c) { add(&c, 1); }
};

// Names as make reads them back unchanged, the way gcc's -MQ writes them.
// False for a name that make cannot read: one holding a newline.
bool add_quoted(text &out, const char *name)
{
    for (const char *p = name; *p; ++p) {
        switch (*p) {
        case ' ':
        case '\t':
            for (const char *q = p - 1; q >= name && *q == '\\'; --q) out.add('\\');
            out.add('\\');
            break;
        case '$':
            out.add('$');
            break;
        case '#':
            out.add('\\');
            break;
        case '\n':
            return false;
        }
        out.add(*p);
    }
    return true;
}

void report(const char *path, const char *reason)
{
    fprintf(stderr, "Cannot write dependency file %s: %s\n", path ? path : "(standard output)", reason);
}

// The rule, or null, reported.
bool make_rule(const dependency_settings &settings, const file_list &files, text &rule)
{
    bool readable = true;
    for (int i = 0; i < settings.target_count; ++i) {
        if (i) rule.add(' ');
        const dependency_target &t = settings.targets[i];
        if (t.quoted)
            readable &= add_quoted(rule, t.name);
        else
            rule.add(t.name);
    }
    if (!settings.target_count) readable &= add_quoted(rule, settings.target);
    rule.add(':');
    for (std::size_t i = 0; i < files.count; ++i) {
        if (files.files[i].system_only && settings.user_only) continue;
        rule.add(" \\\n ");
        readable &= add_quoted(rule, files.files[i].name);
    }
    rule.add('\n');
    // An empty rule for each include keeps make going once it is deleted.
    for (std::size_t i = settings.source_listed ? 1 : 0; settings.phony && i < files.count; ++i) {
        if (files.files[i].system_only && settings.user_only) continue;
        rule.add('\n');
        add_quoted(rule, files.files[i].name);
        rule.add(":\n");
    }
    if (!readable) {
        report(settings.file, "a file name holds a newline, which make cannot read");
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

void add_target(dependency_settings &settings, const char *name, bool quoted)
{
    void *grown = realloc(settings.targets, (settings.target_count + 1) * sizeof *settings.targets);
    if (!grown) {
        fputs("Cannot allocate memory\n", stderr);
        exit(1);
    }
    settings.targets = static_cast<dependency_target *>(grown);
    settings.targets[settings.target_count++] = dependency_target{name, quoted};
}

bool write_dependency_rule(const dependency_settings &settings, const file_list &files, int fd)
{
    text rule;
    bool written = make_rule(settings, files, rule) && write_rule_to(settings.file, fd, rule);
    free(rule.data);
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
    free(rule.data);
    return written;
}
