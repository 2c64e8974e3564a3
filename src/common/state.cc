// Definitions of the shared state declared in murex.h.
#include "murex.h"

int strip_comments = 1;
int line_markers = 1;
include_dir *include_dirs = nullptr;
const char *current_file_name = "";
FILE *out_stream = nullptr;
char line_buffer[133];
