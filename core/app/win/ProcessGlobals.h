// Filling and emptying the process globals, in the order the start-up and the orderly
// shutdown use. Each value lives in the file of its own concept:
//   win/MachineKey.h     registry roots and the opener of HKEY_LOCAL_MACHINE keys
//   win/DataDirectory.h  data directory and error-pages directory
//   win/CommandLock.h    the process-wide command lock
//   win/HostName.h       host name
//   win/ProgramTitle.h   program path and directory, version and title
//   win/CfgSettings.h    settings read from the configuration root
//   ServerMode.h         server mode and command-line port
//   core/sys/ProcessStartTime.h  the process start time
#pragma once

// The roots, the error-pages directory, the command lock, the host name, the program
// directory and path, the version and the title, in that order. Reads
// "prod_version.cfg" from the current directory.
void initProcessGlobals();
// Empties the roots, the error-pages directory, the title and the host name (orderly
// shutdown). The command lock stays: it lives as long as the process.
void releaseProcessGlobals();
