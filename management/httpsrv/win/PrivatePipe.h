// Named pipes of the HTTP server that no other process may find: a name made from the
// system's random source.
#pragma once

#include <string>

// "\\.\pipe\cv-httpsrv-<purpose>-<32 hexadecimal digits>"; empty when the random source
// failed.
std::string unpredictablePipeName(const char* purpose);
