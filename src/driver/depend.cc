// Dependency output: the files that went into the text, written as a make
// rule that make, ninja and CMake read back, so that a build reruns murex
// when an included file changes.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/files.h"
#include "../common/murex.h"
#include "rule_names.h"

dependency_settings dependencies;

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

text targets;
const char *unwritable_name = nullptr;  // the first that make and Ninja cannot both read back

void add_bytes(void *to, const char *bytes, std::size_t length) { static_cast<text *>(to)->add(bytes, length); }

// Every name but an -MT target, which stays as written.
void add_quoted(text &out, const char *name, rule_place place)
{
    if (quote_rule_name(name, place, add_bytes, &out) == rule_name::unreadable && !unwritable_name)
        unwritable_name = name;
}

// Each file once, in the order first opened: names kept in a list, with an
// open-addressing table of their indices to find them again.
char **names = nullptr;
std::size_t name_count = 0, name_room = 0;
std::uint32_t *slots = nullptr;  // index + 1; 0 is empty
std::size_t slot_count = 0;
bool out_of_memory = false;

std::uint64_t hash(const char *s)
{
    std::uint64_t h = 1469598103934665603u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211u;
    return h;
}

bool grow_slots()
{
    std::size_t count = slot_count ? slot_count * 2 : 64;
    auto *grown = static_cast<std::uint32_t *>(calloc(count, sizeof(std::uint32_t)));
    if (!grown) return false;
    for (std::size_t i = 0; i < name_count; ++i) {
        std::size_t at = hash(names[i]) & (count - 1);
        while (grown[at]) at = (at + 1) & (count - 1);
        grown[at] = i + 1;
    }
    free(slots);
    slots = grown;
    slot_count = count;
    return true;
}

void remember(const char *name)
{
    if (out_of_memory) return;
    if ((name_count + 1) * 2 > slot_count && !grow_slots()) {
        out_of_memory = true;
        return;
    }
    std::size_t at = hash(name) & (slot_count - 1);
    for (; slots[at]; at = (at + 1) & (slot_count - 1))
        if (strcmp(names[slots[at] - 1], name) == 0) return;
    if (name_count == name_room) {
        std::size_t room = name_room ? name_room * 2 : 64;
        void *grown = realloc(names, room * sizeof *names);
        if (!grown) {
            out_of_memory = true;
            return;
        }
        names = static_cast<char **>(grown);
        name_room = room;
    }
    char *copy = strdup(name);
    if (!copy) {
        out_of_memory = true;
        return;
    }
    names[name_count++] = copy;
    slots[at] = name_count;
}

text make_rule()
{
    text rule;
    if (targets.size)
        rule.add(targets.data, targets.size);
    else
        add_quoted(rule, dependencies.target, rule_place::target);
    rule.add(':');
    for (std::size_t i = 0; i < name_count; ++i) {
        rule.add(" \\\n ");
        add_quoted(rule, names[i], rule_place::prerequisite);
    }
    rule.add('\n');
    // An empty rule for each include keeps make going once it is deleted.
    for (std::size_t i = dependencies.source_listed ? 1 : 0; dependencies.phony && i < name_count; ++i) {
        rule.add('\n');
        add_quoted(rule, names[i], rule_place::target);
        rule.add(":\n");
    }
    return rule;
}

bool write_all(int fd, const char *bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= n;
    }
    return true;
}

void report(const char *path, const char *reason)
{
    fprintf(stderr, "Cannot write dependency file %s: %s\n", path ? path : "(standard output)", reason);
}

}  // namespace

void add_target(const char *target, bool quoted)
{
    if (targets.size) targets.add(' ');
    if (quoted)
        add_quoted(targets, target, rule_place::target);
    else
        targets.add(target);
}

void note_dependency(const char *name, bool system_only)
{
    if (system_only && dependencies.user_only) return;
    remember(name);
}

namespace {

bool write_rule(const char *path, const text &rule)
{
    if (unwritable_name) {
        // A control byte is shown as \xNN, so that none reaches the terminal.
        text reason;
        reason.add("the name \"");
        for (const char *p = unwritable_name; *p; ++p) {
            unsigned char c = *p;
            char shown[5] = {*p};
            if (c < 0x20 || c == 0x7f) snprintf(shown, sizeof shown, "\\x%02x", c);
            reason.add(shown);
        }
        reason.add("\" cannot be written so that make and Ninja read it back");
        reason.add('\0');
        report(path, reason.failed ? strerror(ENOMEM) : reason.data);
        free(reason.data);
        return false;
    }
    if (rule.failed || out_of_memory) {
        report(path, strerror(ENOMEM));
        return false;
    }
    if (!path) return write_all(1, rule.data, rule.size) || (report(path, strerror(errno)), false);

    char *temp = nullptr;
    int fd = create_beside(path, &temp);
    if (fd < 0) {
        report(path, strerror(errno));
        return false;
    }
    bool written = write_all(fd, rule.data, rule.size);
    int reason = errno;
    if (close(fd) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (written && rename(temp, path) != 0) {
        written = false;
        reason = errno;
    }
    if (!written) {
        unlink(temp);
        report(path, strerror(reason));
    }
    free(temp);
    return written;
}

}  // namespace

bool write_dependencies()
{
    text rule = make_rule();
    bool written = write_rule(dependencies.file, rule);
    free(rule.data);
    return written;
}
