/*
 * Tests TlsReceiveArea, a fixed buffer of kSize bytes whose first kRecordSpace bytes take records
 * while handshake data may use all of it. Counts and copies are clamped to the area. Bytes left
 * after a decrypt move to the front on the next receive, and keepLast keeps a tail at the front.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/tls/TlsReceiveArea.h"

namespace {

// Once handshake data fills all but 10 bytes, recordSpace reports 0 rather than a negative count,
// while handshakeSpace still reports the last 10.
TEST(TlsReceiveArea, RecordSpaceIsWhatRemainsOfTheRecordPartNeverBelowZero) {
    TlsReceiveArea area;
    char* p = nullptr;
    EXPECT_EQ(TlsReceiveArea::kRecordSpace, area.recordSpace(&p));
    EXPECT_EQ(area.begin(), p);
    area.addReceived(100);
    EXPECT_EQ(TlsReceiveArea::kRecordSpace - 100, area.recordSpace(&p));
    EXPECT_EQ(area.begin() + 100, p);
    // A handshake may fill the area beyond the record part.
    char* h = nullptr;
    area.addReceived(area.handshakeSpace(&h) - 10);
    EXPECT_EQ(TlsReceiveArea::kSize - 10, area.received());
    EXPECT_EQ(0, area.recordSpace(&p));
    EXPECT_EQ(10, area.handshakeSpace(&h));
}

TEST(TlsReceiveArea, CountsAndCopiesStayInsideTheArea) {
    TlsReceiveArea area;
    // Adding more than kSize clamps the count to kSize, and a full area takes no more appended
    // bytes.
    EXPECT_EQ(TlsReceiveArea::kSize, area.addReceived(TlsReceiveArea::kSize + 500));
    EXPECT_EQ(TlsReceiveArea::kSize, area.received());
    EXPECT_EQ(0, area.append("abc", 3));
    area.clear();
    std::string big(TlsReceiveArea::kSize + 10, 'x');
    EXPECT_EQ(TlsReceiveArea::kSize, area.append(big.data(), int(big.size())));
}

TEST(TlsReceiveArea, LeftoverOfADecryptMovesToTheFrontOnTheNextReceive) {
    TlsReceiveArea area;
    area.append("RECORDnext", 10);
    // The last 4 bytes become leftover and the received count drops to 0; recordSpace then moves
    // them to the front and counts them as received.
    area.leftoverFromLast(4);
    EXPECT_EQ(0, area.received());
    EXPECT_EQ(4, area.leftover());
    char* p = nullptr;
    EXPECT_EQ(TlsReceiveArea::kRecordSpace - 4, area.recordSpace(&p));
    EXPECT_EQ(4, area.received());
    EXPECT_EQ("next", std::string(area.begin(), 4));
    EXPECT_EQ(0, area.leftover());
}

TEST(TlsReceiveArea, KeepLastKeepsTheStartOfTheNextMessage) {
    TlsReceiveArea area;
    area.append("helloWORLD", 10);
    // keepLast moves the last n received bytes to the front; 0 empties the area.
    area.keepLast(5);
    EXPECT_EQ(5, area.received());
    EXPECT_EQ("WORLD", std::string(area.begin(), 5));
    area.keepLast(50);   // more than received: all stays
    EXPECT_EQ(5, area.received());
    area.keepLast(0);
    EXPECT_EQ(0, area.received());
}

}  // namespace
