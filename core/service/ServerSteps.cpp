/*
 * Holds the start-up and shutdown step tables that the program sets, and walks one table in order
 * for the service body, collecting failures and passing failure texts and notices to a callback as
 * they happen.
 */
#include "core/service/ServerSteps.h"

namespace {
// Set once in main before any thread runs a table; read without a lock afterwards.
ServerStepTable g_startup;
ServerStepTable g_shutdown;
}  // namespace

std::vector<ServerStepFailure> runServerSteps(const ServerStepTable& table, const ServerRun& run,
                                              void (*report)(const ServerStepFailure& failure)) {
    std::vector<ServerStepFailure> failures;
    for (size_t i = 0; i < table.count; ++i) {
        const ServerStep& step = table.rows[i];
        RcString text;
        // A step that succeeds with a non-empty text is a notice: it is reported with failed false
        // but not added to the returned failures.
        if (step.run(run, text)) {
            if (report && !text.isEmpty()) report(ServerStepFailure{step.name, text, false, false});
            continue;
        }
        failures.push_back(ServerStepFailure{step.name, text, true, step.required});
        if (report && !text.isEmpty()) report(failures.back());
        // An optional failure is recorded and the walk goes on to the next row.
        if (step.required) break;
    }
    return failures;
}

void setServerSteps(const ServerStepTable& startup, const ServerStepTable& shutdown) {
    g_startup = startup;
    g_shutdown = shutdown;
}

const ServerStepTable& serverStartupSteps() { return g_startup; }
const ServerStepTable& serverShutdownSteps() { return g_shutdown; }
