// Process-wide values of the service program: registry roots, data and program
// directories, version and title, host name, command lock, server mode, the settings
// read from the configuration root, and the process start time.
// Set once at start-up (initProcessGlobals, readCfgSettings) and then read without a lock.
#pragma once

#include <cstdint>

#include "core/app/ServerMode.h"
#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

// Configuration root (service instances, process settings, network configuration) and
// product root (user base), both under HKEY_LOCAL_MACHINE.
extern const char* const kCfgRoot;       // "\\Software\\Corvane\\Corvane VPN\\cfg4"
extern const char* const kProductRoot;   // "\\Software\\Corvane\\Corvane VPN"

// A path below the data directory. The data directory is found on the first call and
// kept: CVDATADIR when set; else the common application-data folder +
// "\\Corvane\\CorvaneVPN" (created when missing; CVDATADIR is then set for children);
// else the current directory.
RcString getDataDir(const char* name, bool absolute);
// Forgets the data directory found so far (tests only).
void forgetDataDirForTests();

// Fills the roots, error-pages directory, host name, program directory and path,
// version and title. Reads "prod_version.cfg" from the current directory.
void initProcessGlobals();
// Empties the roots, error-pages directory, title and host name (orderly shutdown).
void releaseProcessGlobals();

const RcString& programTitle();       // "Corvane VPN <version> (server <6 digest digits>)"
const RcString& programVersion();     // first line of prod_version.cfg, or "-devel"
const RcString& hostName();           // gethostname, "localhost" when that fails
const RcString& programDirectory();   // directory of the program file, no trailing '\\'
const RcString& programPath();        // full path of the program file
const RcString& errorPagesDir();      // getDataDir("error_pages")
const RcString& cfgRootPath();        // kCfgRoot while the globals are set
const RcString& productRootPath();    // kProductRoot while the globals are set

// Server mode and command-line port (set by the program entry).
int serverMode();
void setServerMode(int mode);
int commandLinePort();
void setCommandLinePort(int port);

// Reads LOGFILE, ExitAtCrash, FullDumpAtCrash and MaxConnectionsPerIp from the
// configuration root (created when missing). Missing values and a root that cannot be
// opened leave the defaults.
void readCfgSettings();
const CfgSettings& cfgSettings();
void setCfgSettingsForTests(const CfgSettings& settings);
bool exitAtCrash();
bool fullDumpAtCrash();
uint32_t maxConnectionsPerIp();
// The global log file name for the settings read and the server mode.
RcString globalLogFileName();

// The process-wide recursive command lock.
CriticalSection& commandLock();

// Seconds since 1970 at process start.
uint32_t processStartTime();

// Opens (creating when missing) a key given by an absolute path such as kCfgRoot under
// HKEY_LOCAL_MACHINE, with write access. Invalid key when it cannot be opened.
UniqueRegKey openLocalMachineKey(const char* absolutePath);
