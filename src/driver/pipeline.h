// The text's way out of murex: the pipe into the preprocessor and the
// writer over it, the fork when the pipe is full, and the start of the
// preprocessor; or /dev/null, for a run that only learns its files.
#ifndef MUREX_PIPELINE_H
#define MUREX_PIPELINE_H

#include "../common/text_writer.h"

// The writer into a new pipe, whose read end command will have on its
// standard input. Null on failure, reported, with errno.
text_writer *open_pipeout(const char *command, char *const argv[]);
// A writer that drops the text. Null on failure, with errno.
text_writer *open_null_sink();
// Everything is written and flushed: closes the pipe. In a forked producer
// it returns the status to exit with (1 after a failure); a process that
// never forked becomes the command instead, whose #error lines, if any,
// make it fail where the text breaks, and returns 1 only when it could not.
int finish_pipeout(bool failed);

#endif
