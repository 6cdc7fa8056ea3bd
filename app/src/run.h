// Start-up of the desktop program: builds the application context on a
// thread of its own, starts the window shell with the backend behind its
// bridge, and runs the event loop until the last window has closed.
//
// Main thread only. Ends the process with status 101 (and a line on standard
// error) when the context or the shell cannot be built, for example without
// a display. The only argument it knows is --automation (WebDriver runs).
#pragma once

namespace brenik::app {

int run(int argc, char** argv);

}  // namespace brenik::app
