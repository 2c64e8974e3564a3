// The expanded copies: murex's expansion, in this process, writes each
// source's text under its name as written into a private scratch directory
// for the compiler to read, each source with an expansion of its own.
// main.cc calls it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/descriptor_io.h"
#include "../common/marker_name.h"
#include "../common/paths.h"
#include "fc.h"

namespace {

char *scratch = nullptr;  // the directory, once made
// What the compiler is told the scratch directory is: a name that is the
// same in every run, where the system gives one, for the compiler writes
// the name of its input into objects where no prefix map reaches.
char *given_scratch = nullptr;
int given_fd = -1;  // the descriptor given_scratch names, if it names one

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

char *join_path(const char *dir, const char *name)
{
    std::size_t dir_length = strlen(dir);
    auto *path = static_cast<char *>(malloc(dir_length + 1 + strlen(name) + 1));
    if (!path) return nullptr;
    memcpy(path, dir, dir_length);
    path[dir_length] = '/';
    strcpy(path + dir_length + 1, name);
    return path;
}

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
    char *path = join_path(scratch, place);
    bool made = path != nullptr;
    for (char *slash = path ? path + strlen(scratch) : nullptr; made && (slash = strchr(slash + 1, '/'));) {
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

// Runs murex's expansion of the open source into fd. False when murex
// failed on it (its message is written) or the copy could not be written.
bool expand_one(const compiler_command &command, fc_source &source, source_stream *in, int fd,
                const char *copy_name, const written_files &written)
{
    text_writer writer;
    writer.fd = fd;
    expansion how;
    how.strip_comments = !command.keep_comments;
    how.free_form = source.free_form;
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
    if (!flushed) {
        fprintf(stderr, "murex-fc: cannot write %s: %s\n", copy_name, strerror(writer.error));
        return false;
    }
    return end == text_end::complete;
}

// A pedantic GNU cpp warns of every "# N" marker, and -pedantic-errors
// makes that an error: the copy is written anew with "#line" in their
// place. Those carry no include flags, so gfortran then names an included
// file's lines after the including file in run-time messages.
bool use_line_directives(int k, const char *path, int &fd)
{
    // A short name of its own: the copy's base name may be as long as a name can be.
    char number[32];
    snprintf(number, sizeof number, "%d.line", k);
    char *converted = join_path(scratch, number);
    if (!converted) return false;
    int out = open(converted, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0 && lseek(fd, 0, SEEK_SET) == 0 && write_line_directives(fd, out) &&
              rename(converted, path) == 0;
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

// By path, one directory open at a time: the copies' folders go as deep as
// the sources' names, and a command may run under a low limit of open
// files.
void remove_tree(const char *path)
{
    if (DIR *dir = opendir(path)) {
        char **folders = nullptr;
        std::size_t count = 0;
        int fd = dirfd(dir);
        while (dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            if (unlinkat(fd, entry->d_name, 0) == 0 || errno != EISDIR) continue;
            void *more = realloc(folders, (count + 1) * sizeof *folders);
            if (!more) break;
            folders = static_cast<char **>(more);
            if ((folders[count] = join_path(path, entry->d_name))) ++count;
        }
        closedir(dir);
        for (std::size_t i = 0; i < count; ++i) {
            remove_tree(folders[i]);
            free(folders[i]);
        }
        free(folders);
    }
    rmdir(path);
}

// The scratch directory by a descriptor the compiler inherits:
// /proc/self/fd/N is the same name in every run and says nothing of where the
// directory is. N is a fixed number above the few a command has open, so an
// inherited descriptor does not change it, nor does it take one the
// expansion or the compiler would use; under a limit this low the real name
// stands instead.
constexpr int given_fd_number = 63;

bool name_scratch_by_descriptor()
{
    int fd = open(scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    given_fd = fcntl(fd, F_DUPFD, given_fd_number);  // inherited by the compiler
    close(fd);
    if (given_fd < 0) return false;
    char name[32];
    snprintf(name, sizeof name, "/proc/self/fd/%d", given_fd);
    struct stat by_name, by_fd;
    if (stat(name, &by_name) == 0 && fstat(given_fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
        by_name.st_ino == by_fd.st_ino)
        given_scratch = strdup(name);
    if (given_scratch) return true;
    close(given_fd);  // no /proc, or no memory
    given_fd = -1;
    return false;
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

bool make_scratch()
{
    // Without a TMPDIR the copies go to memory (/dev/shm): a directory made
    // and removed on a disk's file system costs a compile more than all the
    // rest of murex-fc's work. A TMPDIR that takes no directory gives way to
    // /tmp, as it does for the compiler's own temporary files. The name may
    // stand in an -ffile-prefix-map=OLD=NEW, which the compiler splits at
    // the last '=', so it holds none.
    const char *dir = getenv("TMPDIR");
    const char *const candidates[] = {dir, dir ? nullptr : "/dev/shm", "/tmp"};
    for (const char *tried : candidates) {
        if (!tried || tried[0] != '/' || strchr(tried, '=')) continue;
        dir = tried;
        scratch = join_path(dir, "murex-fc.XXXXXX");
        if (scratch && mkdtemp(scratch)) {
            if (!name_scratch_by_descriptor()) given_scratch = scratch;
            return true;
        }
        free(scratch);
        scratch = nullptr;
    }
    fprintf(stderr, "murex-fc: cannot make a directory in %s: %s\n", dir ? dir : "/tmp", strerror(errno));
    return false;
}

bool expand_sources(compiler_command &command)
{
    written_files written;
    written.protect(command.output, "Output file");
    written.protect(command.rule_path, "Dependency file");
    for (int k = 0; k < command.source_count; ++k) {
        fc_source &source = command.sources[k];
        const bool standard_input = strcmp(source.name, "-") == 0;
        // A source that cannot be read is left to the compiler, which
        // reports it in its own words.
        source_stream *in = standard_input ? open_standard_input() : open_source(source.name, true);
        if (!in) continue;
        std::size_t root_length = 0;
        char *place = make_copy_place(k, standard_input ? "stdin" : source.name, root_length);
        char *path = place ? join_path(scratch, place) : nullptr;
        int fd = path ? open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        if (fd >= 0 && !standard_input && !define_base_file(fd, source.name)) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            fprintf(stderr, "murex-fc: cannot write in %s: %s\n", scratch, strerror(errno));
            close_source(in);
            free(place);
            free(path);
            return false;
        }
        bool expanded = expand_one(command, source, in, fd, path, written) &&
                        (!command.pedantic || !command.profile->pedantic_wants_line_directives ||
                         use_line_directives(k, path, fd));
        free(path);
        if (expanded && standard_input && lseek(fd, 0, SEEK_SET) == 0) {
            source.input_fd = fd;
            free(place);
            continue;
        }
        if (expanded) take_times(fd, source.name);
        close(fd);
        if (expanded) {
            source.copy = join_path(given_scratch, place);
            source.copy_root = strlen(given_scratch) + 1 + root_length;
        }
        free(place);
        if (!expanded || !source.copy) {
            if (expanded) fputs("murex-fc: Cannot allocate memory\n", stderr);
            return false;
        }
    }
    return true;
}

char *make_scratch_file_name(const char *name) { return join_path(given_scratch, name); }

void remove_scratch()
{
    if (!scratch) return;
    if (given_fd >= 0) close(given_fd);
    given_fd = -1;
    remove_tree(scratch);
    if (given_scratch != scratch) free(given_scratch);
    free(scratch);
    scratch = nullptr;
    given_scratch = nullptr;
}
