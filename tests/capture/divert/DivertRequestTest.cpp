// The request and address forms between the divert library and its driver.
#include "capture/divert/DivertRequest.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace divert;

namespace {

// A request is kRequestBytes bytes: four fixed magic bytes, then the 64-bit argument least
// significant byte first. So 0x00007FF612345678 ends as 78 56 34 12 F6 7F 00 00, and the upper
// half of a pointer survives.
TEST(DivertRequest, IsTheMagicAndAWholeSixtyFourBitArgument) {
    uint8_t bytes[kRequestBytes];
    const uint64_t pointerLike = 0x00007FF612345678ull;
    encodeDivertRequest(pointerLike, bytes);
    const uint8_t expected[kRequestBytes] = {0x9B, 0x52, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12, 0xF6, 0x7F, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
    uint64_t argument = 0;
    ASSERT_TRUE(decodeDivertRequest(bytes, sizeof bytes, argument));
    EXPECT_EQ(argument, pointerLike);
    // Decoding refuses a buffer one byte short, and refuses a full-length buffer whose first magic
    // byte has one bit flipped.
    EXPECT_FALSE(decodeDivertRequest(bytes, sizeof bytes - 1, argument));
    bytes[0] ^= 1;
    EXPECT_FALSE(decodeDivertRequest(bytes, sizeof bytes, argument));
    // Numbers are widened with their sign, so -5 fills every upper bit. A priority is sent with
    // kPriorityBias added: 21 plus 32768 gives 32789.
    EXPECT_EQ(divertNumberArgument(-5), 0xFFFFFFFFFFFFFFFBull);
    EXPECT_EQ(divertNumberArgument(21 + kPriorityBias), 32789u);
}

TEST(DivertRequest, AddressRoundTrips) {
    DivertAddress a;
    a.interfaceIndex = 7;
    a.subInterfaceIndex = 2;
    a.direction = kInbound;
    uint8_t bytes[kAddressBytes];
    encodeDivertAddress(a, bytes);
    DivertAddress b;
    ASSERT_TRUE(decodeDivertAddress(bytes, sizeof bytes, b));
    EXPECT_EQ(b.interfaceIndex, 7u);
    EXPECT_EQ(b.subInterfaceIndex, 2u);
    EXPECT_EQ(b.direction, kInbound);
    // An address buffer one byte short of kAddressBytes is refused.
    EXPECT_FALSE(decodeDivertAddress(bytes, sizeof bytes - 1, b));
}

// The table fixes the accepted ranges: layer 0 or 1, priority from -1000 to 1000 inclusive, and
// flags 0, 1 or 2. The combination 3, the value 4 and a bit as high as 1 << 40 are all refused.
TEST(DivertRequest, OpenParametersWithinTheirBounds) {
    struct Case {
        int layer, priority;
        uint64_t flags;
        bool valid;
    } cases[] = {
        {0, 0, 0, true},      {1, 21, 0, true},      {0, -1000, 1, true},  {0, 1000, 2, true},
        {2, 0, 0, false},     {-1, 0, 0, false},     {0, 1001, 0, false},  {0, -1001, 0, false},
        {0, 0, 3, false},     {0, 0, 4, false},      {0, 0, 1ull << 40, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(divertParametersValid(c.layer, c.priority, c.flags), c.valid)
            << c.layer << " " << c.priority << " " << c.flags;
}

}  // namespace
