// The local test server's side of HTTP: the request it waits for (any lines up to an empty
// one) and the fixed page it answers with. Nothing a client sends is kept or used beyond
// finding the empty line.
#pragma once

#include <string>

class LineSource;

namespace tunnel {

// Longest request line read, its line feed included; a longer line ends the request.
constexpr int kTestRequestLineLimit = 4096;

// The whole answer, byte for byte: status line, headers (Content-length counts the body
// with its final CR LF), an empty line and the body.
const std::string& testPageAnswer();

// Reads request lines until an empty one ("\n" or "\r\n"): true when it came and the
// answer is due; false when a read gives nothing (the client closed or failed) or a line
// runs past the limit.
bool readTestRequest(LineSource& source);

}  // namespace tunnel
