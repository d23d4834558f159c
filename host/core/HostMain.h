#pragma once

// Sentamo's start-up: single-instance guard, hidden window, log root, long-lived servers and
// their connections, then the event loop.
int runSentamo(int argc, char* argv[]);
