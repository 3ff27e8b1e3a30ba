#include "vpn/server/TlsAlgorithms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vpnserver::tlsAlgorithmsFor;

TEST(TlsAlgorithms, NamesToIdentifiers) {
    const struct {
        std::vector<std::string> names;
        std::vector<uint32_t> expected;
    } cases[] = {
        {{}, {}},
        {{"RC4", "3DES", "MD5", "SHA1"}, {0x2400, 0xA400, 0x6801, 0x6603, 0x8003, 0x8004}},
        {{"SHA1", "RC4"}, {0x2400, 0xA400, 0x8004, 0x6801}},                 // in the given order
        {{"AES", "rc4", "", "RC4"}, {0x2400, 0xA400, 0x6801}},                // other names skipped
        {{"AES"}, {0x2400, 0xA400}},                                          // restricted even so
        {{"RC4", "RC4", "MD5", "RC4", "MD5"}, {0x2400, 0xA400, 0x6801, 0x8003}},   // each once
    };
    for (const auto& c : cases) {
        std::string label;
        for (const std::string& n : c.names) label += "[" + n + "]";
        EXPECT_EQ(tlsAlgorithmsFor(c.names), c.expected) << label;
    }
}

TEST(TlsAlgorithms, ALongListStaysWithinTheTable) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        for (const char* n : {"RC4", "3DES", "MD5", "SHA1", "X"}) names.push_back(n);
    const std::vector<uint32_t> list = tlsAlgorithmsFor(names);
    EXPECT_LE(list.size(), vpnserver::kMaxTlsAlgorithms);
    EXPECT_EQ(list.size(), 6u);
}
