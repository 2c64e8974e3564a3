// Definitions of the shared state declared in murex.h.
#include "murex.h"

int strip_comments = 1;
int line_markers = 1;
int free_form = 0;
include_dir *include_dirs = nullptr;
const char *current_file_name = "";
output_stream out_stream;
char line_buffer[piece_max + 1];
int producer_failed = 0;
written_file written_files[2];
