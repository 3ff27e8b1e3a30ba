// The service body: brings the server up, waits until it is told to stop, and leaves.
#pragma once

// Runs the start-up table (ServerSteps.h), waits (service mode: the stop event; console
// mode: until the console run is ended), waits 3000 ms more and returns 0. When a required
// step fails the start ends there: its text (and those of earlier steps, when the global
// log is not open yet) goes to the event log and, in a console run, to the console, and
// the body returns 1 at once.
int runServer(bool serviceMode);

// Runs the shutdown table: the orderly shutdown used by the management service's restart
// (the caller then ends the process).
void shutdownServer();

// Test hook: called in place of the wait, with the service-mode flag; the body then goes on
// to leave at once.
using ServerWaitHook = void (*)(bool serviceMode);
void setServerWaitHookForTests(ServerWaitHook hook);
