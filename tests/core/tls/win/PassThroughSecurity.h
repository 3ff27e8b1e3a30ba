// A stand-in security function table for the handler's own logic where Wine's Schannel
// cannot serve (the server side): a toy handshake and pass-through records, with the
// buffer contract of Schannel's stream mode (in-place decryption, extra and incomplete
// input, allocated output tokens).
//
// Messages: [type][length high][length low][payload], and records carry a 2-byte trailer
// "TT" after the payload (counted in the length). Handshake (type 0x16): the client sends
// "CH", the server answers "SH", the client sends "CF", the server answers "SF" and both are
// done ("SC" in place of "SH" asks for a client certificate first). Records: 0x17 data, 0x15 the peer's close (SEC_I_CONTEXT_EXPIRED, as Windows says).
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <sspi.h>
#include <schannel.h>

#include <string>

namespace tlstest {

// The table (its functions fake every call the TLS code makes).
PSecurityFunctionTableA passThroughSecurityTable();

std::string toyMessage(unsigned char type, const std::string& payload);
// A pass-through data record (trailer included).
std::string toyRecord(const std::string& plain, unsigned char type = 0x17);

}  // namespace tlstest
