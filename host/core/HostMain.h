#pragma once

// Sentamo's start-up: single-instance guard, hidden window, log root, long-lived servers and
// their connections, then the event loop. Once what Sentamo owns is released, it ends the
// process with the event loop's result (1 when another copy runs or the browser web-socket
// server could not be made, 0 when another server is missing); it does not return.
int runSentamo(int argc, char* argv[]);
