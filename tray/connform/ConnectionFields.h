// Conversions between the connection dialog's texts and a VPN connection's fields.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// Stands in the password box for a stored password.
extern const char* const kStoredPasswordPlaceholder;   // "$458$q.tRoCa$$"
// Stored as PASSWORD when the password is not to be remembered.
extern const char* const kForgottenPasswordMarker;     // "dudovi"
// The proxy address box's empty text.
extern const char* const kEmptyProxyAddress;           // "   .   .   .   "

// Decimal digits up to the first other character; 0 when there are none.
int32_t dialogNumber(const char* text);

// Blanks dropped, leading zeros of each dot-separated group dropped, an empty group "0":
// "010.001.000.255" -> "10.1.0.255", the empty mask -> "0.0.0.0".
RcString normaliseProxyAddress(const char* text);

// The proxy address as stored (network order) from the box's text, as inet_addr reads the
// normalised text; INADDR_NONE (0xffffffff) when it does not read as an address.
uint32_t proxyAddressFromText(const char* text);

// True when the text reads as four decimal numbers 0..255 separated by dots, blanks
// allowed before each dot and before each number.
bool isProxyAddressText(const char* text);
