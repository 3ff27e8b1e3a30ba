/*
 * Tests the text scrambler. scrambleText and scrambleTextWithSalt write a salted form that starts
 * with 'x', while tryUnscrambleText and unscrambleText read that form back and also read an older
 * unsalted form made only of hex digits. Fixed vectors from ScramblerVectors.inc pin both forms
 * byte for byte. The remaining tests check output lengths, how the salt varies, injecting a salt
 * source through setSaltSource, stopping at a decoded NUL, and the size limit. Malformed,
 * NUL-bearing and random stored texts must come back as a failure with empty output, and
 * systemRandomBytes is checked as the random source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/registry/Scrambler.h"
#include "core/registry/SystemRandom.h"

namespace {

// One fixed salted case. clearLength gives the clear text's byte count, so a vector can hold NULs
// or any byte, and stored is the whole text expected for that salt.
struct SaltedVector {
    const char* clear;
    int clearLength;
    uint32_t salt;
    const char* stored;
};
// The older form has no salt, so these vectors are only read back, never written.
struct UnsaltedVector {
    const char* clear;
    int clearLength;
    const char* stored;
};

#include "core/registry/ScramblerVectors.inc"

// Copies exactly length() bytes, so embedded NULs and trailing bytes take part in comparisons,
// which a c_str() comparison would silently cut off.
std::string bytesOf(const RcString& s) { return std::string(s.c_str(), s.length()); }

}  // namespace

// std::dec is needed after std::hex because the base setting sticks on the stream and the length
// would otherwise print in hex.
TEST(Scrambler, SaltedFormMatchesTheSecondWriter) {
    for (const auto& v : kSaltedVectors) {
        RcString clear(v.clear, v.clearLength);
        EXPECT_EQ(bytesOf(scrambleTextWithSalt(clear, v.salt)), v.stored)
            << "salt " << std::hex << v.salt << " length " << std::dec << v.clearLength;
    }
}

TEST(Scrambler, SaltedFormReadsBackToTheClearText) {
    for (const auto& v : kSaltedVectors) {
        // out starts non-empty so a successful read is shown to replace earlier content, not
        // append to it.
        RcString out("junk");
        ASSERT_TRUE(tryUnscrambleText(RcString(v.stored), out)) << v.stored;
        EXPECT_EQ(bytesOf(out), std::string(v.clear, v.clearLength)) << v.stored;
    }
}

TEST(Scrambler, OlderUnsaltedFormReadsBackToTheClearText) {
    for (const auto& v : kUnsaltedVectors) {
        RcString out;
        ASSERT_TRUE(tryUnscrambleText(RcString(v.stored), out)) << v.stored;
        EXPECT_EQ(bytesOf(out), std::string(v.clear, v.clearLength)) << v.stored;
    }
}

// Both letter cases of the same hex digits must give the same text.
TEST(Scrambler, UnsaltedFirstGroupIsTheFirstFourBytesXorTheFirstConstant) {
    // "pass" = 0x73736170 little-endian; 0x73736170 ^ 0x3c7e51a9 = 0x4f0d30d9.
    EXPECT_EQ(bytesOf(unscrambleText(RcString("4f0d30d9"))), "pass");
    EXPECT_EQ(bytesOf(unscrambleText(RcString("4F0D30D9"))), "pass");
}

// 17 characters is 'x', eight salt digits and eight digits of one group, the length for any text
// under four bytes.
TEST(Scrambler, EmptyTextGivesSeventeenCharactersThatReadBackEmpty) {
    RcString s = scrambleText(RcString(""));
    EXPECT_EQ(s.length(), 17);
    EXPECT_EQ(s.c_str()[0], 'x');
    RcString out("junk");
    EXPECT_TRUE(tryUnscrambleText(s, out));
    EXPECT_TRUE(out.isEmpty());
}

// Length is 17 plus 8 digits per whole four-byte word, by integer division: "abcdefg" has 7 bytes,
// 7 / 4 = 1, 17 + 8 = 25; "abcdefgh" gives 17 + 16 = 33.
TEST(Scrambler, LengthIsSeventeenPlusTwiceTheWholeWords) {
    const struct { const char* text; int length; } cases[] = {
        {"a", 17}, {"abc", 17}, {"abcd", 25}, {"abcde", 25}, {"abcdefg", 25}, {"abcdefgh", 33}};
    for (const auto& c : cases) EXPECT_EQ(scrambleText(RcString(c.text)).length(), c.length) << c.text;
}

// Each call draws a new salt, so equal inputs give different stored texts that still read back the
// same.
TEST(Scrambler, SamePasswordTwiceGivesDifferentTextsThatBothReadBack) {
    RcString a = scrambleText(RcString("segredo"));
    RcString b = scrambleText(RcString("segredo"));
    EXPECT_NE(bytesOf(a), bytesOf(b));
    EXPECT_EQ(bytesOf(unscrambleText(a)), "segredo");
    EXPECT_EQ(bytesOf(unscrambleText(b)), "segredo");
}

// The eight digits after 'x' are the salt XORed with the same constant as the unsalted form's
// first group. Undoing that XOR must leave bits 15 and 31 clear. Across 64 calls, more than 60
// distinct nine-character prefixes show the salt really varies.
TEST(Scrambler, SaltsComeFromARandomSourceWithTheWritersForm) {
    std::set<std::string> salts;
    for (int i = 0; i < 64; ++i) {
        RcString s = scrambleText(RcString("x"));
        // Characters 1 to 8 of the text, read as base-16, fit in 32 bits.
        uint32_t h = std::stoul(std::string(s.c_str() + 1, 8), nullptr, 16);
        uint32_t r = h ^ 0x3c7e51a9u;
        EXPECT_EQ(r & 0x80008000u, 0u);
        salts.insert(std::string(s.c_str(), 9));
    }
    EXPECT_GT(salts.size(), 60u);
}

namespace {
uint32_t fixedSalt() { return 0x01020304u; }
}

// The source is reset to nullptr before any check runs, so a failing expectation cannot leave the
// fixed salt in place for later tests.
TEST(Scrambler, InjectedSaltSourceIsUsed) {
    setSaltSource(&fixedSalt);
    RcString s = scrambleText(RcString("abc"));
    setSaltSource(nullptr);
    EXPECT_EQ(bytesOf(s), bytesOf(scrambleTextWithSalt(RcString("abc"), 0x01020304u)));
}

TEST(Scrambler, ClearTextEndsAtTheFirstNulOfTheDecodedWords) {
    // Words decoded: "ab\0c" then "defg": the text is "ab".
    RcString stored = scrambleTextWithSalt(RcString("ab\xff" "cdefg"), 0);
    std::string s = bytesOf(stored);
    // Put a NUL into the third byte of the first word: flip that byte's bits back to 0.
    uint32_t first = std::stoul(s.substr(9, 8), nullptr, 16);
    // Changing the bits of the third byte of that group turns the decoded 0xff into NUL, so the
    // first word reads a, b, NUL, c.
    first ^= 0xffu << 16;
    char buf[9];
    // A nine-byte buffer holds the eight digits plus snprintf's terminating NUL.
    std::snprintf(buf, sizeof buf, "%08x", first);
    s.replace(9, 8, buf);
    EXPECT_EQ(bytesOf(unscrambleText(RcString(s.c_str()))), "ab");
}

TEST(Scrambler, MalformedStoredTextReadsAsFailure) {
    // longSalted is one character over the limit; longUnsalted is two over, so it keeps an even
    // count of valid hex digits and only its length can make the read fail.
    const std::string longSalted = "x" + std::string(kMaxScrambledLength, '0');
    const std::string longUnsalted(kMaxScrambledLength + 2, 'a');
    const struct { const char* name; std::string text; } cases[] = {
        {"salt only", "x3c7e51a9"},
        {"x alone", "x"},
        {"salted, half a word", "x3c7e51a93c7e"},
        {"salted, odd digit count", "x3c7e51a93c7e51a9a"},
        {"salted, extra partial group", "x3c7e51a93c7e51a9abcd"},
        {"salted, non-hex in salt", "x3c7e51g93c7e51a9"},
        {"salted, non-hex in word", "x3c7e51a93c7e51z9"},
        {"salted, blank in word", "x3c7e51a93c7e 1a9"},
        {"salted, second x", "x3c7e51a9x3c7e51a"},
        {"salted, over-long", longSalted},
        {"unsalted, odd length", "4f0d30d"},
        {"unsalted, one digit", "a"},
        {"unsalted, non-hex", "4f0d30dq"},
        {"unsalted, clear password", "password"},
        {"unsalted, sign", "-f0d30d9"},
        {"unsalted, over-long", longUnsalted},
    };
    // Each case must fail, must empty an out that held "previous", and must make unscrambleText
    // return empty too.
    for (const auto& c : cases) {
        RcString out("previous");
        EXPECT_FALSE(tryUnscrambleText(RcString(c.text.c_str()), out)) << c.name;
        EXPECT_TRUE(out.isEmpty()) << c.name;
        EXPECT_TRUE(unscrambleText(RcString(c.text.c_str())).isEmpty()) << c.name;
    }
}

TEST(Scrambler, StoredTextWithEmbeddedNulReadsAsFailure) {
    // The length 16 keeps the NUL at index 8 inside the text; read only up to that NUL, the first
    // eight digits would decode to "pass" as in the earlier test.
    RcString s("4f0d30d9\0" "0000000", 16);
    RcString out;
    EXPECT_FALSE(tryUnscrambleText(s, out));
}

TEST(Scrambler, LongestAcceptedTextStillReads) {
    // Takes as many whole four-byte words as fit: each adds 8 digits to the base of 17, so
    // (kMaxScrambledLength - 17) / 8 words, times 4 bytes.
    std::string clear(4 * ((kMaxScrambledLength - 17) / 8), 'k');
    RcString stored = scrambleTextWithSalt(RcString(clear.c_str()), 0x1234);
    ASSERT_LE(stored.length(), kMaxScrambledLength);
    EXPECT_EQ(bytesOf(unscrambleText(stored)), clear);
}

// Eight digits for "pass" and then a four-digit tail, which must give six bytes in all.
TEST(Scrambler, UnsaltedPartialLastGroupGivesItsDigitPairs) {
    // Older writers that cut the tail word short: "pass" then "ab" as two bytes.
    // 0x6261 ^ 0x6d12f4b0 = 0x6d1296d1, kept digits: low four of the value.
    std::string stored = std::string("4f0d30d9") + "96d1";
    // The partial group holds the four low digits of (word ^ constant); decoding XORs the
    // whole constant, so the high half becomes 0x6d12 ^ 0 and only the low two bytes count.
    EXPECT_EQ(bytesOf(unscrambleText(RcString(stored.c_str()))), "pass" "\x61\x62");
}

// Two 16-byte draws from a working random source are all but certain to differ.
TEST(Scrambler, SystemRandomSourceGivesBytes) {
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_TRUE(systemRandomBytes(a, sizeof a));
    ASSERT_TRUE(systemRandomBytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

// A fixed seed and a linear congruential step make the 4000 texts the same on every run, so any
// failure can be reproduced.
TEST(Scrambler, ArbitraryStoredTextNeverBreaksTheReader) {
    // Texts over the characters that matter to the reader, of every length up to 80.
    const char alphabet[] = "x0123456789abcdefABCDEFg \x01\xff";
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 80 because of % 81.
        std::string s(next() % 81, ' ');
        // sizeof alphabet - 1 leaves out the literal's terminating NUL, so no generated text holds
        // a NUL.
        for (char& ch : s) ch = alphabet[next() % (sizeof alphabet - 1)];
        RcString out;
        bool ok = tryUnscrambleText(RcString(s.c_str(), static_cast<int>(s.size())), out);
        if (!ok) {
            EXPECT_TRUE(out.isEmpty());
            continue;
        }
        // Each output byte needs at least two stored hex digits, so a successful read can never be
        // longer than half the input. The strlen check shows no NUL is left inside the output.
        EXPECT_LE(out.length(), static_cast<int>(s.size()) / 2);
        EXPECT_EQ(std::strlen(out.c_str()), static_cast<size_t>(out.length()));
    }
}
