#include "vpn/tunnel/StreamDestination.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a | b << 8 | c << 16 | d << 24; }

}  // namespace

TEST(StreamDestination, TheServerEndRefusesLoopbackAndThisHostOnly) {
    const struct {
        uint32_t destination;
        bool atServer;
        bool atClient;
    } cases[] = {
        {ip(127, 0, 0, 1), false, true},  {ip(127, 255, 255, 255), false, true}, {ip(0, 0, 0, 0), false, true},
        {ip(0, 9, 9, 9), false, true},    {ip(10, 0, 0, 1), true, true},         {ip(126, 255, 255, 255), true, true},
        {ip(128, 0, 0, 1), true, true},   {ip(1, 0, 0, 0), true, true},          {ip(10, 234, 234, 1), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tunnel::streamDestinationAllowed(true, c.destination), c.atServer) << c.destination;
        EXPECT_EQ(tunnel::streamDestinationAllowed(false, c.destination), c.atClient) << c.destination;
    }
}
