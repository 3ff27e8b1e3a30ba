// The ISAPI extension's server support requests that send a URL, through the server with
// the test extension library.
#include <gtest/gtest.h>

#include <string>

#include "HttpsrvWorld.h"

using namespace httptest;

namespace {

TEST(HttpsrvIsapi, BothUrlRequestsOfTheSupportFunctionAnswerAMovedRedirect) {
    HttpWorld world;
    world.put("x.isa", "");
    TestHttpServer server;
    HttpsrvConfig* config = world.newConfig(server);
    HttpWorld::addProbes(*config);
    ASSERT_TRUE(world.start(server, config));
    struct Row {
        const char* query;   // what the extension asks for
        const char* reply;
    } rows[] = {
        {"redirect", "HTTP/1.0 302 Moved\r\nLocation: /moved.htm\r\n\r\n"},   // request 1
        {"sendurl", "HTTP/1.0 302 Moved\r\nLocation: /sent.htm\r\n\r\n"},     // request 2
    };
    for (const Row& row : rows)
        EXPECT_EQ(roundTrip(world.port, std::string("GET /x.isa?") + row.query + " HTTP/1.0\r\n\r\n"), row.reply)
            << row.query;
}

}  // namespace
