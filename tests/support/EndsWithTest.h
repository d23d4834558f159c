#pragma once

#include <sys/types.h>

// Called in a child between fork and exec: the child is sent SIGTERM when the test process
// `test` ends, however it ends (a crash, SIGKILL, its time limit), so no helper server outlives
// the test or holds the pipe ctest reads its output from. SIGTERM lets a server remove its own
// files (an X server's lock, a sound server's socket) and stop what it started. A child whose
// test has already gone ends at once. Only calls that are safe after a fork.
void endWithTest(pid_t test);
