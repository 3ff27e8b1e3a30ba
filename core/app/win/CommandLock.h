// The process-wide recursive command lock: the management service runs every command
// under it; the log reader, the HTTP administration handler and the network-configuration
// save take it too. It lives as long as the process.
#pragma once

#include "core/sys/win/Handles.h"

CriticalSection& commandLock();
