// The host name of the machine, as the host-information commands and the services show it.
#pragma once

#include "core/text/RcString.h"

// gethostname with a 127-byte buffer; "localhost" when that fails.
void initHostName();
// Empties the host name (orderly shutdown).
void clearHostName();
const RcString& hostName();
