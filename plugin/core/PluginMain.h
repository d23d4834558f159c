#pragma once

// Lorimex's start-up: command line, log writer, style sheet, device-library settings,
// dispatcher and link to Sentamo, then the event loop until the link closes.
int runLorimex(int argc, char* argv[]);
