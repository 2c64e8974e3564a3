// What murex hands to the cpp.exe it becomes, beyond the options it passes on:
//   - the argument vector ends in "-" OUTPUT when an output file is named
//     (standard input is always the text);
//   - MUREX_PRODUCER="PID": the process still writing the text, when murex
//     forked because the pipe was full; cpp.exe waits for it by that pid;
//   - MUREX_DEPENDENCY_FILE="FD PATH": the dependency rule, in the inherited
//     descriptor FD, for cpp.exe to put at PATH once the whole run succeeded;
//   - the text's first line marker names the source ("" for standard input),
//     which cpp.exe takes as the unit's name in the output's head.
// murex, cpp.exe and the tests' stand-in for cpp.exe use these functions.
#ifndef MUREX_HANDOVER_H
#define MUREX_HANDOVER_H

#include <sys/types.h>

// The word before the output's name at the end of cpp.exe's arguments.
constexpr char output_word[] = "-";
// Whether argv[i] is that word, followed by the output's name as the last.
bool is_output_pair(int i, int argc, char *const argv[]);

// murex's side; false with errno when the environment cannot take it.
void withdraw_handover();  // an inherited hand-over is never taken for murex's own
bool hand_over_producer(pid_t pid);
bool hand_over_dependency_file(int fd, const char *path);

// cpp.exe's side: each taken out of the environment, so that GNU cpp does
// not see it.
pid_t take_producer();  // 0 when none was handed over
struct handed_file {
    int fd = -1;            // -1 when none was handed over
    char *path = nullptr;   // malloc'd
};
handed_file take_dependency_file();

#endif
