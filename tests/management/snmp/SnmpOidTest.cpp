#include "management/snmp/SnmpOid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OidCase {
    std::string text;
    bool valid;
    std::vector<uint32_t> pieces;
};

std::string manyPieces(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? ".1" : "1");
    return s;
}

}  // namespace

TEST(SnmpOid, ReadsDottedDecimalPiecesAndRefusesBadOnes) {
    const OidCase cases[] = {
        {"1.3.6.1.2.1", true, {1, 3, 6, 1, 2, 1}},
        {"7", true, {7}},
        {"1.3.0", true, {1, 3, 0}},           // 0 as the last piece is allowed
        {"", true, {0}},                      // the empty text: one piece reading 0
        {"1.3.", true, {1, 3, 0}},            // an empty last piece reads 0
        {"0", true, {0}},
        {"0001.02", true, {1, 2}},            // leading zeros
        {"4294967295.1", true, {4294967295u, 1}},
        {"1.0.3", false, {}},                 // 0 before the last piece
        {"0.1", false, {}},
        {"1..3", false, {}},                  // an empty piece before the last reads 0
        {".1", false, {}},
        {"1.x.3", false, {}},                 // non-numeric pieces
        {"1.3a", false, {}},
        {"1.-3", false, {}},
        {"1. 3", false, {}},
        {"1.+3", false, {}},
        {"4294967296", false, {}},            // above 32 bits
        {"99999999999", false, {}},           // more than ten digits
        {"00000000001", false, {}},
        {"1.3.6.1\n", false, {}},
    };
    for (const OidCase& c : cases) {
        std::vector<uint32_t> pieces{99};
        EXPECT_EQ(c.valid, parseOid(c.text.c_str(), pieces)) << c.text;
        EXPECT_EQ(c.pieces, pieces) << c.text;
    }
    std::vector<uint32_t> pieces;
    EXPECT_TRUE(parseOid(nullptr, pieces));
    EXPECT_EQ(std::vector<uint32_t>{0}, pieces);
}

TEST(SnmpOid, AcceptsAtMostTheMaximumNumberOfPieces) {
    std::vector<uint32_t> pieces;
    EXPECT_TRUE(parseOid(manyPieces(kMaxOidPieces).c_str(), pieces));
    EXPECT_EQ(static_cast<size_t>(kMaxOidPieces), pieces.size());
    EXPECT_FALSE(parseOid(manyPieces(kMaxOidPieces + 1).c_str(), pieces));
    EXPECT_TRUE(pieces.empty());
    // A long text of many pieces is refused without reading it all into the sequence.
    EXPECT_FALSE(parseOid(manyPieces(100000).c_str(), pieces));
    EXPECT_TRUE(pieces.empty());
}
