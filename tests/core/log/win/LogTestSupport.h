// Shared helpers of the log tests: a private data directory per test, file reading and
// loopback socket pairs.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/TestFiles.h"
#include "support/TestText.h"
#include "support/win/TestFolders.h"

// A fresh folder below the temp directory; removed with its contents at the end.
class TempDataDir {
public:
    TempDataDir();
    const std::string& path() const { return path_; }   // ends in a backslash
    std::string file(const std::string& name) const { return path_ + name; }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

std::string readWholeFile(const std::string& path);
bool fileExistsAt(const std::string& path);
bool directoryExistsAt(const std::string& path);
using testsupport::filesIn;
using testsupport::splitCrLf;

// Winsock up for the whole test program.
void ensureWinsock();

struct SocketPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};
// Connected loopback pair; clientRcvBuf / serverSndBuf > 0 set the buffer sizes.
SocketPair makeSocketPair(int clientRcvBuf = 0, int serverSndBuf = 0);
// Receives until `bytes` arrived or the timeout passed; returns what arrived.
std::string receiveAtLeast(SOCKET s, size_t bytes, int timeoutMs);
// Receives until `needle` is in the data or the timeout passed.
std::string receiveUntil(SOCKET s, const std::string& needle, int timeoutMs);
