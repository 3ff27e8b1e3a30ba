// The checked text-line reader of the request parsers: one line through its line feed
// into an RcString, with a length limit and an optional character check.
#pragma once

#include "core/text/RcString.h"

// Reads one line of at most `size`-1 bytes into `buffer` (NUL-terminated); the same
// contract as the sockets' readLine.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual int readLine(char* buffer, int size) = 0;
};

// Result codes besides the line length (0 at end of stream).
enum TextLineResult {
    kTextLineBadLimit = -1,
    kTextLineTooLong = -2,
    kTextLineBadChar = -3,
};

// True when byte `c` may appear in a line read in `mode` (tab, CR and LF always pass;
// mode 0 admits 32..126, mode 1 admits 32 and up, other modes admit nothing else).
bool textLineByteAllowed(unsigned char c, int mode);

// Reads one line with `limit` (0 = none) and, when `checkChars` is true, the byte check
// of `mode`. Returns the line length (line feed included), 0 at end of stream, a
// negative read result, or one of the codes above. `out` holds the line on success and
// is empty otherwise.
int readTextLineFrom(LineSource& source, RcString& out, int limit, int mode, bool checkChars);
