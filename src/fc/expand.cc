// The expanded copies: murex's expansion, in this process, writes each
// source's text under its own base name into a private scratch directory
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

#include "../common/paths.h"
#include "fc.h"

namespace {

char *scratch = nullptr;  // the directory, once made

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

// The copy's directory: one per source, so that two sources of the same
// base name keep it.
char *make_copy_path(int k, const char *base)
{
    char number[16];
    snprintf(number, sizeof number, "%d", k);
    char *dir = join_path(scratch, number);
    if (!dir) return nullptr;
    char *path = nullptr;
    if (mkdir(dir, 0700) == 0) path = join_path(dir, base);
    free(dir);
    return path;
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
bool use_line_directives(const char *path, int &fd)
{
    std::size_t length = strlen(path);
    auto *converted = static_cast<char *>(malloc(length + 6));
    if (!converted) return false;
    memcpy(converted, path, length);
    strcpy(converted + length, ".line");
    int out = open(converted, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0 && lseek(fd, 0, SEEK_SET) == 0 && write_line_directives(fd, out) && rename(converted, path) == 0;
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

void remove_tree(int parent, const char *name)
{
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *dir = fdopendir(fd)) {
            while (dirent *entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
                if (unlinkat(fd, entry->d_name, 0) != 0 && errno == EISDIR) remove_tree(fd, entry->d_name);
            }
            closedir(dir);
        } else {
            close(fd);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

bool make_scratch()
{
    // The copy's path goes into an -ffile-prefix-map=OLD=NEW, which the
    // compiler splits at the first '='. Without a TMPDIR the copies go to
    // memory (/dev/shm): a directory made and removed on a disk's file
    // system costs a compile more than all the rest of murex-fc's work. A
    // TMPDIR that takes no directory gives way to /tmp, as it does for the
    // compiler's own temporary files.
    const char *dir = getenv("TMPDIR");
    const char *const candidates[] = {dir, dir ? nullptr : "/dev/shm", "/tmp"};
    for (const char *tried : candidates) {
        if (!tried || tried[0] != '/' || strchr(tried, '=')) continue;
        dir = tried;
        scratch = join_path(dir, "murex-fc.XXXXXX");
        if (scratch && mkdtemp(scratch)) return true;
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
        char *path = make_copy_path(k, standard_input ? "stdin" : base_name(source.name));
        int fd = path ? open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        if (fd < 0) {
            fprintf(stderr, "murex-fc: cannot write in %s: %s\n", scratch, strerror(errno));
            close_source(in);
            free(path);
            return false;
        }
        bool expanded = expand_one(command, source, in, fd, path, written) &&
                        (!command.pedantic || !command.profile->pedantic_wants_line_directives ||
                         use_line_directives(path, fd));
        if (expanded && standard_input && lseek(fd, 0, SEEK_SET) == 0) {
            source.input_fd = fd;
            free(path);
            continue;
        }
        close(fd);
        if (!expanded) {
            free(path);
            return false;
        }
        source.copy = path;
    }
    return true;
}

char *scratch_path(const char *name) { return join_path(scratch, name); }

void remove_scratch()
{
    if (!scratch) return;
    remove_tree(AT_FDCWD, scratch);
    free(scratch);
    scratch = nullptr;
}
