#pragma once
// Short names of the object identifiers shown in certificate details.

// The short name of a dotted identifier (compared without regard to case), or null.
const char* oidShortName(const char* oid);
