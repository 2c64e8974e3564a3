// The expanded copies: murex's expansion, in this process, writes each
// source's text under its name as written into the private scratch folder
// (scratch.cc) for the compiler to read, each source with an expansion of
// its own. main.cc calls it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/descriptor_io.h"
#include "../../common/marker_name.h"
#include "../../common/paths.h"
#include "../fc.h"

namespace {

// The output and the rule file, never to be read as includes.
struct written_files {
    written_file files[2];
    std::size_t count = 0;

    void protect(const char *name, const char *role)
    {
        struct stat st;
        if (name && stat(name, &st) == 0 && S_ISREG(st.st_mode))
            files[count++] = written_file{name, role, st.st_dev, st.st_ino};
    }
};

// Where a source's copy goes below the scratch directory: k/ followed by
// the source's name as written, one folder "_" first for each ".." that
// would climb above k/, so that the name the compiler is given ends in the
// source's name exactly and a prefix map can take all before it away. An
// absolute name follows k itself. The folders are made; malloc'd, null with
// errno.
char *make_copy_place(int k, const char *name, std::size_t &root_length)
{
    int depth = 0, lowest = 0;
    for (const char *p = name; *p;) {
        const char *slash = strchr(p, '/');
        if (!slash) break;
        std::size_t length = slash - p;
        if (length == 2 && p[0] == '.' && p[1] == '.') lowest = --depth < lowest ? depth : lowest;
        else if (length && !(length == 1 && p[0] == '.')) ++depth;
        p = slash + 1;
    }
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

// The copy being written, and the command whose copies move with it.
struct copy_writer {
    text_writer writer;  // first, so that the writer's hook finds the rest
    compiler_command *command = nullptr;
    char **path = nullptr;
};

bool move_copies(text_writer &out, int error);

// The copies are in memory, and an include of a device or a FIFO may never
// end: /dev/zero would fill the memory of the whole machine, and then the
// disk the copies fall back to. No real source expands to this; the
// compiler would take hours over one that did.
constexpr std::size_t copy_limit = std::size_t{256} << 20;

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

// Runs murex's expansion of the open source into fd. False when murex
// failed on it (its message is written) or the copy could not be written.
bool expand_one(compiler_command &command, fc_source &source, source_stream *in, int fd, char *&copy_name,
                const written_files &written)
{
    copy_writer copy;
    copy.command = &command;
    copy.path = &copy_name;
    text_writer &writer = copy.writer;
    writer.fd = fd;
    writer.on_error = move_copies;
    writer.limit = copy_limit;
    expansion how;
    how.strip_comments = !command.keep_comments;
    how.free_form = source.free_form;
    how.raw_marker_names = command.profile->raw_marker_names;
    // The compiler names standard input so; the first marker keeps it.
    how.current_file_name = in->standard_input ? command.profile->stdin_name : source.name;
    how.search = command.search;
    how.out = &writer;
    how.files = &source.files;
    how.written = written.files;
    how.written_count = written.count;
    text_end end = expand_source(in, how);
    bool flushed = flush_text(writer);
    close_source(in);
    if (!flushed && writer.past_limit) {
        fprintf(stderr, "murex-fc: %s: expanded past 256 MiB (an include that never ends?)\n", source.name);
        return false;
    }
    if (!flushed) {
        fprintf(stderr, "murex-fc: cannot write %s: %s\n", copy_name, strerror(writer.error));
        return false;
    }
    return end == text_end::complete;
}

// The copy at path, open as fd, written anew through pass, which takes it
// from one descriptor to the other.
bool rewrite_copy(int k, const char *path, int &fd, bool (*pass)(int in, int out))
{
    // A short name of its own: the copy's base name may be as long as a name can be.
    char number[32];
    snprintf(number, sizeof number, "%d.pass", k);
    char *converted = scratch_path(number);
    if (!converted) return false;
    int out = open(converted, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0 && lseek(fd, 0, SEEK_SET) == 0 && pass(fd, out) && rename(converted, path) == 0;
    if (!ok) {
        fprintf(stderr, "murex-fc: cannot write %s: %s\n", converted, strerror(errno));
        if (out >= 0) {
            close(out);
            unlink(converted);
        }
    } else {
        close(fd);
        fd = out;
    }
    free(converted);
    return ok;
}

// The copies' paths follow the folder to its new name.
void repoint_copies(compiler_command &command, const char *old_name)
{
    const char *new_name = given_scratch_name();
    const std::size_t old_length = strlen(old_name), new_length = strlen(new_name);
    for (int k = 0; k < command.source_count; ++k) {
        fc_source &source = command.sources[k];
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
    if (old_name) repoint_copies(*copy.command, old_name);
    free(old_name);
    return true;
}

// The source's own text carries its name as the compiler's __BASE_FILE__,
// which would otherwise name the copy; a marker follows, so no line moves.
bool define_base_file(int fd, const char *name)
{
    growing_text line;
    line.add("#define __BASE_FILE__ \"");
    add_marker_name(line, name);
    line.add("\"\n");
    if (line.failed) {
        errno = ENOMEM;
        return false;
    }
    return write_all(fd, line.data, line.size);
}

// The copy takes the source's times: __TIMESTAMP__ is the time of the file
// the compiler reads.
void take_times(int fd, const char *name)
{
    struct stat st;
    if (stat(name, &st) != 0) return;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(fd, times);
}

}  // namespace

bool expand_sources(compiler_command &command)
{
    written_files written;
    written.protect(command.output, "Output file");
    written.protect(command.rule_path, "Dependency file");
    for (int k = 0; k < command.source_count; ++k) {
        fc_source &source = command.sources[k];
        const bool standard_input = strcmp(source.name, "-") == 0;
        source_stream *in = open_fc_source(source);
        if (!in) continue;
        std::size_t root_length = 0;
        char *place = nullptr, *path = nullptr;
        int fd = open_copy(standard_input ? "stdin" : source.name, place, path, root_length);
        if (fd >= 0 && !standard_input && !define_base_file(fd, source.name)) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            fprintf(stderr, "murex-fc: cannot write in %s: %s\n", scratch_folder(), strerror(errno));
            close_source(in);
            free(place);
            free(path);
            return false;
        }
        // A pedantic GNU cpp warns of every "# N" marker, and
        // -pedantic-errors makes that an error: the copy carries "#line" in
        // their place. Those have no include flags, so gfortran then names
        // an included file's lines after the including file in run-time
        // messages. A compiler that ends a statement at a marker gets none
        // inside one.
        const compiler_profile &profile = *command.profile;
        bool expanded = path && expand_one(command, source, in, fd, path, written) &&
                        (!command.pedantic || !profile.pedantic_wants_line_directives ||
                         rewrite_copy(k, path, fd, write_line_directives)) &&
                        (!profile.markers_end_statements || !source.free_form || !source.files.count ||
                         rewrite_copy(k, path, fd, move_markers_out_of_statements));
        free(path);
        if (expanded && standard_input && lseek(fd, 0, SEEK_SET) == 0) {
            source.input_fd = fd;
            free(place);
            continue;
        }
        if (expanded) take_times(fd, source.name);
        close(fd);
        if (expanded) {
            source.copy = make_scratch_file_name(place);
            source.copy_root = strlen(given_scratch_name()) + 1 + root_length;
        }
        free(place);
        if (!expanded || !source.copy) {
            if (expanded) fputs("murex-fc: Cannot allocate memory\n", stderr);
            return false;
        }
    }
    return true;
}

bool expand_in_memory(compiler_command &command)
{
    written_files written;
    for (int k = 0; k < command.source_count; ++k) {
        fc_source &source = command.sources[k];
        if (!source.read || strcmp(source.name, "-") == 0) continue;
        source_stream *in = open_source(source.name, true);
        if (!in) continue;
        int fd = memfd_create("murex-fc", MFD_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "murex-fc: cannot expand %s: %s\n", source.name, strerror(errno));
            close_source(in);
            return false;
        }
        file_list files;  // listed by the translation already
        expansion how;
        text_writer writer;
        writer.fd = fd;
        how.strip_comments = !command.keep_comments;
        how.free_form = source.free_form;
        how.raw_marker_names = command.profile->raw_marker_names;
        how.current_file_name = source.name;
        how.search = command.search;
        how.out = &writer;
        how.files = &files;
        bool expanded = expand_source(in, how) == text_end::complete;
        bool flushed = flush_text(writer);
        close_source(in);
        clear_files(files);
        if (!flushed) fprintf(stderr, "murex-fc: cannot expand %s: %s\n", source.name, strerror(writer.error));
        if (!expanded || !flushed) {
            close(fd);
            return false;
        }
        source.expanded_fd = fd;
    }
    return true;
}
