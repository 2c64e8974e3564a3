// The copies, where namespaces are refused: each translation written into
// the private scratch folder (scratch.cc), a source's under its name as
// written, an included file's as the scratch folder's own file, for the
// compiler to read by their paths. main.cc calls it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/paths.h"
#include "../../common/text_writer.h"
#include "../run.h"
#include "copies.h"
#include "../translate/translate.h"

namespace {

// How a source's name climbs: its folders' net depth, and the lowest it
// reaches on the way (0 or less).
void climb(const char *name, int &depth, int &lowest)
{
    depth = lowest = 0;
    for (const char *p = name; *p;) {
        const char *slash = strchr(p, '/');
        if (!slash) break;
        std::size_t length = slash - p;
        if (length == 2 && p[0] == '.' && p[1] == '.') lowest = --depth < lowest ? depth : lowest;
        else if (length && !(length == 1 && p[0] == '.')) ++depth;
        p = slash + 1;
    }
}

// Where a source's copy goes below the scratch directory: k/ followed by
// the source's name as written, one folder "_" first for each ".." that
// would climb above k/, so that the name the compiler is given ends in the
// source's name exactly and a prefix map can take all before it away. An
// absolute name follows k itself. The folders are made; malloc'd, null with
// errno.
char *make_copy_place(int k, const char *name, std::size_t &root_length)
{
    int depth, lowest;
    climb(name, depth, lowest);
    char number[16];
    int number_length = snprintf(number, sizeof number, "%d", k);
    bool absolute = name[0] == '/';
    std::size_t dummies = absolute ? 0 : 2 * static_cast<std::size_t>(-lowest);
    root_length = number_length + (absolute ? 0 : 1) + dummies;
    std::size_t name_length = strlen(name);
    auto *place = static_cast<char *>(malloc(root_length + name_length + 1));
    if (!place) return nullptr;
    memcpy(place, number, number_length);
    char *p = place + number_length;
    if (!absolute) *p++ = '/';
    for (std::size_t i = 0; i < dummies; i += 2) *p++ = '_', *p++ = '/';
    memcpy(p, name, name_length + 1);
    // Each folder on the way, ".." and "." included: those exist already.
    char *path = scratch_path(place);
    bool made = path != nullptr;
    for (char *slash = path ? path + strlen(scratch_folder()) : nullptr; made && (slash = strchr(slash + 1, '/'));) {
        *slash = '\0';
        made = mkdir(path, 0700) == 0 || errno == EEXIST;
        *slash = '/';
    }
    free(path);
    if (!made) {
        free(place);
        return nullptr;
    }
    return place;
}

// The copy being written, and the run whose copies move with it.
struct copy_writer {
    text_writer writer;  // first, so that the writer's hook finds the rest
    fc_run *run = nullptr;
    char **path = nullptr;
};

// The copies' paths follow the folder to its new name.
void repoint_copies(fc_run &run, const char *old_name)
{
    const char *new_name = given_scratch_name();
    const std::size_t old_length = strlen(old_name), new_length = strlen(new_name);
    for (int k = 0; k < run.command.source_count; ++k) {
        source_run &source = run.sources[k];
        char *new_path = source.copy ? join_path(new_name, source.copy + old_length + 1) : nullptr;
        if (!new_path) continue;  // out of memory: the old path, which fails the compile
        free(source.copy);
        source.copy = new_path;
        source.copy_root = source.copy_root - old_length + new_length;
    }
}

// A folder that took no more text gives way to the next place that takes
// all the copies, the one being written included.
bool move_copies(text_writer &out, int error)
{
    auto &copy = reinterpret_cast<copy_writer &>(out);
    char *old_name = nullptr;
    if (!scratch_gives_way(error, *copy.path, out.fd, old_name)) return false;
    if (old_name) repoint_copies(*copy.run, old_name);
    free(old_name);
    return true;
}

// A new copy for a source of this name, open for writing. The copies share
// slot 0, and so one prefix map, but for a name that stands twice in one
// command: each of those takes the next slot free. -1 with errno.
int open_copy(const char *name, char *&place, char *&path, std::size_t &root_length)
{
    for (int slot = 0;; ++slot) {
        place = make_copy_place(slot, name, root_length);
        path = place ? scratch_path(place) : nullptr;
        int fd = path ? open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        if (fd >= 0 || errno != EEXIST) return fd;
        free(place);
        free(path);
        place = path = nullptr;
    }
}

// text into fd, with its file's times, when it has a file: __TIMESTAMP__
// is the time of the file the compiler reads. False, reported.
bool write_copy(fc_run &run, const char *text, std::size_t size, const struct timespec *times, int fd, char *&path)
{
    copy_writer copy;
    copy.run = &run;
    copy.path = &path;
    copy.writer.fd = fd;
    copy.writer.on_error = move_copies;
    write_text(copy.writer, text, size);
    if (!flush_text(copy.writer)) {
        fprintf(stderr, "murex-fc: cannot write %s: %s\n", path, strerror(copy.writer.error));
        return false;
    }
    if (times) futimens(copy.writer.fd, times);
    return true;
}

// A source's copy: at its place, or for standard input a file the compiler
// reads as its standard input. False, reported.
bool write_source_copy(fc_run &run, const translation &t)
{
    const fc_source &source = run.command.sources[t.source];
    source_run &made = run.sources[t.source];
    const bool standard_input = !t.path;
    std::size_t root_length = 0;
    char *place = nullptr, *path = nullptr;
    int fd = open_copy(standard_input ? "stdin" : source.name, place, path, root_length);
    if (fd < 0) {
        fprintf(stderr, "murex-fc: cannot write in %s: %s\n", scratch_folder(), strerror(errno));
        free(place);
        free(path);
        return false;
    }
    bool written = write_copy(run, t.text, t.size, standard_input ? nullptr : t.times, fd, path);
    free(path);
    if (written && standard_input && lseek(fd, 0, SEEK_SET) == 0) {
        made.input_fd = fd;
        free(place);
        return true;
    }
    close(fd);
    if (written && !(made.copy = make_scratch_file_name(place))) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        written = false;
    }
    if (written) made.copy_root = strlen(given_scratch_name()) + 1 + root_length;
    free(place);
    return written;
}

// A file of the scratch folder's own: an included file's copy, or a
// source's header. False, reported.
bool write_own_file(fc_run &run, const char *name, const char *text, std::size_t size, const struct timespec *times)
{
    char *path = scratch_path(name);
    int fd = path ? open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    if (fd < 0) {
        if (path)
            fprintf(stderr, "murex-fc: cannot write in %s: %s\n", scratch_folder(), strerror(errno));
        else
            fputs("murex-fc: Cannot allocate memory\n", stderr);
        free(path);
        return false;
    }
    bool written = write_copy(run, text, size, times, fd, path);
    close(fd);
    free(path);
    return written;
}

}  // namespace

int copy_folder_depth(const char *name)
{
    int depth, lowest;
    climb(name, depth, lowest);
    return 1 + (name[0] == '/' ? 0 : -lowest) + depth;
}

bool write_copies(fc_run &run, const translation_set &set)
{
    for (std::size_t i = 0; i < set.count; ++i) {
        const translation &t = set.items[i];
        char name[32];
        if (t.is_source) {
            if (!write_source_copy(run, t)) return false;
            if (!t.header) continue;
            base_header_name(name, t.source);
            if (!write_own_file(run, name, t.header, t.header_size, nullptr)) return false;
        } else {
            included_copy_name(name, t.source, t.number);
            if (!write_own_file(run, name, t.text, t.size, t.times)) return false;
        }
    }
    return true;
}
