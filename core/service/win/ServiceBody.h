// The service body: brings the server up, waits until it is told to stop, and leaves.
#pragma once

// Runs the start-up table (ServerSteps.h), waits (service mode: the stop event; console
// mode: until the console run is ended), waits 3000 ms more and returns 0.
int runServer(bool serviceMode);

// Runs the shutdown table: the orderly shutdown used by the management service's restart
// (the caller then ends the process).
void shutdownServer();

// Test hook: called in place of the wait, with the service-mode flag; the body then goes on
// to leave at once.
using ServerWaitHook = void (*)(bool serviceMode);
void setServerWaitHookForTests(ServerWaitHook hook);
