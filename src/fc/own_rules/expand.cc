// The expansion of each source in memory: what the compiler reads through
// the translations, each included file in place, for the modules a source
// provides and uses. main.cc calls it.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../run.h"
#include "own_rules.h"

bool expand_in_memory(fc_run &run)
{
    const compiler_command &command = run.command;
    for (int k = 0; k < command.source_count; ++k) {
        const fc_source &source = command.sources[k];
        if (!run.sources[k].read || strcmp(source.name, "-") == 0) continue;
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
        how.search = run.search;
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
        run.sources[k].expanded_fd = fd;
    }
    return true;
}
