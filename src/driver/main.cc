// The entry of murex: reads the command line for its own settings and for the
// preprocessor's argument vector, opens the one input and runs the pipeline.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "../common/murex.h"

namespace {

struct arg_list {
    const char **items = nullptr;
    int count = 0;
};

// Grows by exactly one entry: the lists are a handful of arguments long.
void append(arg_list &list, const char *item)
{
    void *grown = realloc(list.items, (list.count + 1) * sizeof *list.items);
    if (!grown) {
        fputs("Cannot allocate memory\n", stderr);
        exit(1);
    }
    list.items = static_cast<const char **>(grown);
    list.items[list.count++] = item;
}

bool is_option(const char *arg) { return arg[0] == '-' && arg[1] != '\0'; }

bool takes_next(const char *option)
{
    return (option[1] == 'D' || option[1] == 'U' || option[1] == 'I') && option[2] == '\0';
}

// The preprocessor truncates its output file before murex has read a byte
// of the source; when both are the same file the source would be lost.
void refuse_to_overwrite(FILE *source, const char *output)
{
    struct stat in, out;
    if (fstat(fileno(source), &in) == 0 && S_ISREG(in.st_mode) && stat(output, &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        fprintf(stderr, "Output file %s is the source file; not overwriting it\n", output);
        exit(1);
    }
}

}  // namespace

void add_include_dir(const char *dir)
{
    auto *node = static_cast<include_dir *>(malloc(sizeof(include_dir)));
    if (!node) {
        fputs("malloc error getting path list\n", stderr);
        return;
    }
    node->next = nullptr;
    node->dir = dir;
    include_dir **tail = &include_dirs;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

int main(int argc, char **argv)
{
    arg_list input_names, cpp_argv;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_option(arg)) {
            append(input_names, arg);
            continue;
        }
        switch (arg[1]) {
        case 'C':
            strip_comments = 0;
            break;
        case 'P':
            line_markers = 0;
            break;
        case 'D':
        case 'U':
            if (arg[2] != '\0') break;
            if (i + 1 < argc)
                ++i;
            else
                fprintf(stderr, "Missing macro name after %s\n", arg);
            break;
        case 'I':
            if (arg[2] != '\0')
                add_include_dir(arg + 2);
            else if (i + 1 < argc)
                add_include_dir(argv[++i]);
            else
                fputs("Missing include file after -I\n", stderr);
            break;
        }
    }

    append(cpp_argv, "cpp.exe");
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_option(arg)) continue;
        if (strcmp(arg, "--") == 0) break;
        append(cpp_argv, arg);
        if (takes_next(arg) && i + 1 < argc) append(cpp_argv, argv[++i]);
    }

    if (input_names.count > 2) {
        fputs("Usage: murex [options] [infile [outfile]]\n", stderr);
        exit(1);
    }
    if (input_names.count == 2) {
        append(cpp_argv, "-");
        append(cpp_argv, input_names.items[1]);
    }
    append(cpp_argv, nullptr);

    const char *input = "";
    if (input_names.count > 0 && strcmp(input_names.items[0], "-") != 0) input = input_names.items[0];

    FILE *source = open_source(input);
    if (!source) {
        fputs("\nError opening source file ", stderr);
        perror(input);
        return 1;
    }
    if (input_names.count == 2) refuse_to_overwrite(source, input_names.items[1]);

    int status = 0;
    out_stream = open_pipeout("cpp.exe", const_cast<char *const *>(cpp_argv.items));
    if (out_stream) {
        // Larger blocks than the 4 KiB default halve the system time spent
        // on the pipe and the source; glibc needs the buffers given.
        static char out_buffer[1 << 16], source_buffer[1 << 16];
        setvbuf(out_stream, out_buffer, _IOFBF, sizeof out_buffer);
        setvbuf(source, source_buffer, _IOFBF, sizeof source_buffer);
        expand_source(source);
        fclose(out_stream);
    } else {
        fputs("\nError forking ", stderr);
        perror("cpp.exe");
        status = 1;
    }
    fclose(source);
    return status;
}
