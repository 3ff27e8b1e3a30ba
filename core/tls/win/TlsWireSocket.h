// Raw input and output of a TLS session on an AbSocket: what the socket has read ahead
// before TLS started comes first (the handshake takes it all with its first read), then
// the network in large blocks; writes go out whole.
#pragma once

class AbSocket;

// Up to `length` encrypted bytes: from the socket's read-ahead buffer when it holds any,
// else one network read straight into `buffer` (the plain socket's receive, with its
// time-out). Byte count, 0 at end of stream, below 0 on error.
int readTlsInput(AbSocket& socket, char* buffer, int length);
// One network read straight into `buffer` (the plain socket's receive, with its
// time-out), past the read-ahead buffer: once a TLS session is attached to a socket, that
// buffer holds plaintext.
int readTlsNetwork(AbSocket& socket, char* buffer, int length);
// Sends all bytes with the plain socket's send; false when a send gives 0 or less.
bool writeTlsOutput(AbSocket& socket, const char* data, int length);
