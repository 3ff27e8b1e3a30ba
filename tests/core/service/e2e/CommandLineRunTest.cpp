// Command lines that end at once: their full exit codes and printed lines.
#include <windows.h>

#include <gtest/gtest.h>

#include "RunProgram.h"

namespace {

TEST(ProgramCommandLine, RefusedArgumentsExitWithOneAndSayWhy) {
    struct Case {
        const char* arguments;
        const char* output;
    } cases[] = {
        {"proxy 0", "porta de servico invalida\n"},
        {"proxy -5", "porta de servico invalida\n"},
        {"proxy abc", "porta de servico invalida\n"},
        {"proxy 70000", "porta de servico invalida\n"},
        {"MAIL 65536", "porta de servico invalida\n"},
        {"smtp 25", "Server mode desconhecido\n"},
        {"\" install\"", ""},
        {"bogus", ""},
        {"\"Corvane VPN\"", ""},   // service mode from a console: the dispatcher fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult r = runServiceProgram(c.arguments, 20000);
        ASSERT_TRUE(r.started);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1u);
        std::string out = r.output;
        for (size_t p; (p = out.find('\r')) != std::string::npos;) out.erase(p, 1);
        EXPECT_EQ(out, c.output);
    }
}

}  // namespace
