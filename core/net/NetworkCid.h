// The character-check switch ("ENABLE_CID") of the current network configuration, as
// the line readers see it. The network configuration installs its reader at start-up;
// until then the configuration's default (2, checks on) applies.
#pragma once

constexpr int kDefaultEnableCid = 2;

// Reads ENABLE_CID from the current configuration (taking and releasing its reference
// under the configuration's lock).
using EnableCidReader = int (*)();

// Current ENABLE_CID value.
int networkEnableCid();
// Installs the reader; null restores the default.
void setEnableCidReader(EnableCidReader reader);
