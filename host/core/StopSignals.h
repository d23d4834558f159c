#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into a normal end of the application's event loop, so that
// what runs after it (the firmware customiser's clean-up) runs when Sentamo is stopped. A
// second signal ends the process at once. Called on the main thread once the application
// object exists.
void quitOnStopSignals();
