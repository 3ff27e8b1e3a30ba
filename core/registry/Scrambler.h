// The password scrambler: the reversible hex form in which secrets are stored.
//
// Salted form (written today): "x" + 8 hex digits of (salt ^ 0x3c7e51a9), then one group of
// 8 lower-case hex digits per 32-bit little-endian word of the text (the last partial word,
// possibly empty, padded with zero bytes), each XORed with the salt and with the constants
// 0x3c7e51a9 and 0x6d12f4b0 in turn. The older unsalted form (still read) has no "x" and
// no salt: every group is only XORed with the alternating constants.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// Longest stored text that the reader accepts (characters).
constexpr int kMaxScrambledLength = 16384;

// Scrambles with a fresh random salt.
RcString scrambleText(const RcString& text);
// Scrambles with the given salt (its bits 15 and 31 are cleared, as every writer does).
RcString scrambleTextWithSalt(const RcString& text, uint32_t salt);

// Reads either stored form. Text without an "x" is read as the older unsalted form.
// The clear text ends at the first NUL byte of the decoded words. Malformed text (a digit
// count that is odd, characters that are not hex digits, a salted text without its salt
// or its words, text over kMaxScrambledLength) gives false and leaves `out` empty.
// The empty text reads as the empty text.
bool tryUnscrambleText(const RcString& stored, RcString& out);
// The same, giving the empty text for malformed input.
RcString unscrambleText(const RcString& stored);

// Seam for tests: the salt source used by scrambleText (null restores the system source).
using SaltSource = uint32_t (*)();
void setSaltSource(SaltSource source);
