// The service body's start-up and orderly shutdown as two ordered tables of named steps.
// The program fills both from the modules that own the steps (registerServerSteps); the
// body only runs them, so the service framework knows nothing of the layers above it.
#pragma once

#include <cstddef>
#include <vector>

#include "core/text/RcString.h"

// What a step may need to know about the run it belongs to.
struct ServerRun {
    bool serviceMode = false;
};

// One step. It gives true, or false with `failure` holding the line that the body logs
// for it; a step whose module logs its own failures, or whose failure goes unreported,
// gives false with `failure` empty. A step that succeeds may leave a notice there, which is
// logged too. Only the failure of a required step stops the walk over a table: the steps
// after it would write where it could not make safe.
struct ServerStep {
    const char* name;
    bool (*run)(const ServerRun& run, RcString& failure);
    bool required = false;
};

struct ServerStepTable {
    const ServerStep* rows = nullptr;
    size_t count = 0;
};

// A step that gave false, with the text it gave (possibly empty); or, with `failed`
// false, the notice of a step that succeeded.
struct ServerStepFailure {
    const char* step;
    RcString text;
    bool failed = true;
    bool required = false;   // a required step: the walk ended with it
};

// Runs the rows in order, up to and including a required one that fails, and hands each
// failure that has a text, and each notice, to `report` as it happens. Returns the
// failures in order (not the notices).
std::vector<ServerStepFailure> runServerSteps(const ServerStepTable& table, const ServerRun& run,
                                              void (*report)(const ServerStepFailure& failure));

// The tables the body runs; empty until the program sets them.
void setServerSteps(const ServerStepTable& startup, const ServerStepTable& shutdown);
const ServerStepTable& serverStartupSteps();
const ServerStepTable& serverShutdownSteps();

// Defined by the program: sets its two tables. Called once in main, before the body runs.
void registerServerSteps();
