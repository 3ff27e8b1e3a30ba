#include <gtest/gtest.h>

#include "core/text/RcString.h"

TEST(RcString, EmptyTextGivesNullHandle) {
    RcString a(""), b(nullptr);
    EXPECT_EQ(a.blockId(), nullptr);
    EXPECT_EQ(b.length(), 0);
    EXPECT_STREQ(b.c_str(), "");
}
