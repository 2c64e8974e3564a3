// What the compiler writes about the copies, where namespaces are refused,
// rewritten to name the sources (rewrite.cc): its -E text and its
// dependency rules, which also gain the files murex expanded; and the
// pieces the rules murex-fc writes itself share with them.
#ifndef MUREX_FC_OUTPUT_H
#define MUREX_FC_OUTPUT_H

#include <cstddef>

#include "../../common/growing_text.h"

struct fc_run;

// Copies the compiler's preprocessed text from in to out, naming each
// source where the compiler named its copy. False, with a message, when the
// output could not be written.
bool copy_preprocessed(int in, int out, const char *out_name, const fc_run &run);
// Rewrites the rules read from in, each source named in place of its copy
// and followed by the files murex expanded into it; standard input's rule,
// which names no source, when stdin_owner (an index of the command's
// sources, or -1) is its source. To standard output, or to the file to,
// replaced whole; when unchanged is set and nothing named a copy, nothing
// is written. False, with a message.
bool rewrite_rules_stream(int in, const fc_run &run);
enum class rewrite_result { written, unchanged, failed };
rewrite_result rewrite_rule_file(int in, const char *to, int stdin_owner, bool unchanged, const fc_run &run);
// Writes text into the file to_fd in place, from its start: the new text,
// blank lines over whatever is longer of the old, then the file cut to the
// text, so that whenever it is read it is a whole rule. False with errno,
// the file then empty.
bool overwrite_rule_in_place(int to_fd, const char *text, std::size_t size);
// The rules read from in, rewritten as rewrite_rule_file does, written in
// place into to_fd. False, with a message.
bool rewrite_rule_into(int in, int to_fd, const char *to, int stdin_owner, const fc_run &run);
// Copies text from in to out, each line (its newline included, when it has
// one) handed whole to take, which adds what stands for it. False with
// errno.
using line_taker = void (*)(void *state, growing_text &out, const char *line, std::size_t length);
bool pass_lines(int in, int out, line_taker take, void *state);
// Copies text from in to out, each line that may be a marker ("#" first)
// handed whole to convert, which adds what stands for it. False with errno.
using marker_line_converter = void (*)(growing_text &out, const char *line, std::size_t length);
bool convert_marker_lines(int in, int out, marker_line_converter convert);

// Adds the rule for source k, targets as given (written as make reads
// them), the source, the files murex expanded into it, then the files in
// after (module files); with -MP, an empty rule for each but the source.
// False when out of memory.
bool add_source_rule(growing_text &out, const char *const *targets, std::size_t target_count,
                     const char *const *after, std::size_t after_count, int k, const fc_run &run);
// Quotes name for make, as GNU cpp does.
void add_make_quoted(growing_text &out, const char *name);

#endif
