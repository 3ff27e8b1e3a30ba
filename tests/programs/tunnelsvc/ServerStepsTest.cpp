/*
 * Checks the step tables filled by registerServerSteps. It compares the names of the start-up and
 * shutdown steps, in order, against the service body's lists. It also checks that only "data
 * directory" is required and that each row has a run function.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service/ServerSteps.h"

namespace {

// Copying the names in table order lets a whole sequence be compared at once, and a failure prints
// both lists.
std::vector<std::string> namesOf(const ServerStepTable& table) {
    std::vector<std::string> names;
    for (size_t i = 0; i < table.count; ++i) names.emplace_back(table.rows[i].name);
    return names;
}

// Shutdown is not start-up reversed: each keeps its own order.
TEST(ServerSteps, StartupAndShutdownRunInTheServiceBodysOrder) {
    // The tables have to be filled before they are read.
    registerServerSteps();
    const std::vector<std::string> startup = {
        "program directory",
        "crash filter",
        "data directory",
        "data directory access list",
        "process tracking",
        "socket layer",
        "process globals",
        "configuration settings",
        "event queues",
        "log files",
        "debug flag from CV_SET_DEBUG",
        "network configuration",
        "session table",
        "connections per address",
        "user base",
        "single-instance services",
        "crash settings notice",
        "service-mode Path value",
        "debug flag off",
        "service instances",
        "MANAGER port",
        "services",
        "timer thread",
    };
    // Services and the timer thread stop first, and the user base goes before the session table.
    // This differs from start-up, where the session table comes before the user base.
    const std::vector<std::string> shutdown = {
        "services",
        "timer thread",
        "user base",
        "session table",
        "network configuration",
        "process globals",
        "event queues",
    };
    EXPECT_EQ(namesOf(serverStartupSteps()), startup);
    // Only the data directory's claim ends a start: nothing may be written below a folder
    // it could not make the service's own.
    for (size_t i = 0; i < serverStartupSteps().count; ++i)
        EXPECT_EQ(serverStartupSteps().rows[i].required, std::string(serverStartupSteps().rows[i].name) == "data directory")
            << serverStartupSteps().rows[i].name;
    EXPECT_EQ(namesOf(serverShutdownSteps()), shutdown);
    // The failure message names the row with no run function in either table.
    for (const ServerStepTable* table : {&serverStartupSteps(), &serverShutdownSteps()})
        for (size_t i = 0; i < table->count; ++i) EXPECT_NE(table->rows[i].run, nullptr) << table->rows[i].name;
}

}  // namespace
