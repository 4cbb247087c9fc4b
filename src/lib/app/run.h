// The start-up routine: registers the shell's services and the command
// dispatcher, builds the application description on its own thread, and
// hands the main thread to the shell's event loop.
#pragma once

namespace corvane {

// Returns when the window has been closed; every failure ends the process
// with a message on standard error and status 101.
void run();

}  // namespace corvane
