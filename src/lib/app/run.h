// The start-up routine: registers the shell's services and the command
// dispatcher, builds the application description on its own thread, and
// hands the main thread to the shell's event loop.
#pragma once

namespace corvane {

// Returns the process's exit status: when the window has been closed, or when a launch has handed
// its arguments to the running window (or answered --help, --version, bad arguments) at once.
// Every failure to start ends the process with a message on standard error and status 101.
int run(int argc, char** argv);

}  // namespace corvane
