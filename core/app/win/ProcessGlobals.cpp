#include "core/app/win/ProcessGlobals.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <ctime>
#include <mutex>
#include <vector>

#include "core/app/DataDirPath.h"
#include "core/app/ProductVersion.h"
#include "core/sys/Md5Hex.h"

const char* const kCfgRoot = "\\Software\\Corvane\\Corvane VPN\\cfg4";
const char* const kProductRoot = "\\Software\\Corvane\\Corvane VPN";

namespace {

uint32_t startTimeValue() {
    static const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
    return t;
}
// Taken during static initialisation so that it is the time the process started.
const uint32_t gStartTimeAtLoad = startTimeValue();

struct Globals {
    RcString title;
    RcString version{kDevelVersion};
    RcString host;
    RcString programDir;
    RcString programPath;
    RcString errorPages;
    RcString cfgRoot;
    RcString productRoot;
    int serverMode = kServerModeNone;
    int commandLinePort = 0;
    CfgSettings cfg;
};

Globals& globals() {
    static Globals g;
    return g;
}

std::mutex gDataDirMutex;
bool gDataDirKnown = false;
RcString gDataDir;

RcString currentDirectory() {
    char buf[MAX_PATH + 1] = {};
    DWORD n = GetCurrentDirectoryA(MAX_PATH, buf);
    if (n == 0 || n > MAX_PATH) return RcString();
    return RcString(buf);
}

RcString findDataDir() {
    char env[32768];
    DWORD n = GetEnvironmentVariableA("CVDATADIR", env, sizeof env);
    if (n > 0 && n < sizeof env) return RcString(env);
    if (n == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND) return RcString();  // set, empty

    char folder[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder)) ||
        folder[0] == '\0') {
        return currentDirectory();
    }
    RcString company(folder);
    company += "\\Corvane";
    RcString dir = company;
    dir += "\\CorvaneVPN";
    if (GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryA(company.c_str(), nullptr);
        CreateDirectoryA(dir.c_str(), nullptr);
    }
    // Children started from here (helper programs) find the same directory.
    SetEnvironmentVariableA("CVDATADIR", dir.c_str());
    return dir;
}

const char* subKeyOf(const char* absolutePath) {
    while (*absolutePath == '\\') ++absolutePath;
    return absolutePath;
}

bool readDword(HKEY key, const char* name, DWORD& out) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return false;
    }
    out = value;
    return true;
}

bool readText(HKEY key, const char* name, RcString& out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    std::vector<char> buf(size + 1, '\0');
    DWORD got = size;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                         &got) != ERROR_SUCCESS) {
        return false;
    }
    buf[got < size ? got : size] = '\0';
    out = RcString(buf.data());
    return true;
}

}  // namespace

RcString getDataDir(const char* name, bool absolute) {
    RcString dir;
    {
        std::lock_guard<std::mutex> lock(gDataDirMutex);
        if (!gDataDirKnown) {
            gDataDir = findDataDir();
            gDataDirKnown = true;
        }
        dir = gDataDir;
    }
    return composeDataPath(dir, name, absolute, absolute ? currentDirectory() : RcString());
}

void forgetDataDirForTests() {
    std::lock_guard<std::mutex> lock(gDataDirMutex);
    gDataDirKnown = false;
    gDataDir = RcString();
}

void initProcessGlobals() {
    Globals& g = globals();
    g.cfgRoot = kCfgRoot;
    g.productRoot = kProductRoot;
    g.errorPages = getDataDir("error_pages", false);
    commandLock();

    // The socket layer may not be started yet; a start-up of our own is counted.
    WSADATA wsa;
    const bool wsaUp = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    char host[128] = {};
    if (gethostname(host, 127) == 0 && host[0]) {
        host[127] = '\0';
        g.host = host;
    } else {
        g.host = "localhost";
    }
    if (wsaUp) WSACleanup();

    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n > MAX_PATH) n = MAX_PATH;
    path[n] = '\0';
    g.programPath = path;
    RcString dir(path);
    int slash = dir.findLastOf("\\");
    g.programDir = slash > 1 ? dir.substr(1, slash - 1) : RcString();

    g.version = readProductVersion("prod_version.cfg");
    char digest[33];
    if (!fileMd5Hex(path, digest)) digest[0] = '\0';
    g.title = formatProgramTitle(g.version.c_str(), digest);
}

void releaseProcessGlobals() {
    Globals& g = globals();
    g.cfgRoot = RcString();
    g.productRoot = RcString();
    g.errorPages = RcString();
    g.title = RcString();
    g.host = RcString();
}

const RcString& programTitle() { return globals().title; }
const RcString& programVersion() { return globals().version; }
const RcString& hostName() { return globals().host; }
const RcString& programDirectory() { return globals().programDir; }
const RcString& programPath() { return globals().programPath; }
const RcString& errorPagesDir() { return globals().errorPages; }
const RcString& cfgRootPath() { return globals().cfgRoot; }
const RcString& productRootPath() { return globals().productRoot; }

int serverMode() { return globals().serverMode; }
void setServerMode(int mode) { globals().serverMode = mode; }
int commandLinePort() { return globals().commandLinePort; }
void setCommandLinePort(int port) { globals().commandLinePort = port; }

UniqueRegKey openLocalMachineKey(const char* absolutePath) {
    UniqueRegKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKeyOf(absolutePath), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

void readCfgSettings() {
    CfgSettings cfg;
    UniqueRegKey key = openLocalMachineKey(kCfgRoot);
    if (key) {
        DWORD v = 0;
        readText(key.get(), "LOGFILE", cfg.logFile);
        if (readDword(key.get(), "ExitAtCrash", v)) cfg.exitAtCrash = v != 0;
        if (readDword(key.get(), "FullDumpAtCrash", v)) cfg.fullDumpAtCrash = v != 0;
        if (readDword(key.get(), "MaxConnectionsPerIp", v)) cfg.maxConnectionsPerIp = v;
    }
    globals().cfg = cfg;
}

const CfgSettings& cfgSettings() { return globals().cfg; }
void setCfgSettingsForTests(const CfgSettings& settings) { globals().cfg = settings; }
bool exitAtCrash() { return globals().cfg.exitAtCrash; }
bool fullDumpAtCrash() { return globals().cfg.fullDumpAtCrash; }
uint32_t maxConnectionsPerIp() { return globals().cfg.maxConnectionsPerIp; }

RcString globalLogFileName() {
    return chooseGlobalLogName(globals().cfg.logFile, globals().serverMode);
}

CriticalSection& commandLock() {
    static CriticalSection lock;
    return lock;
}

uint32_t processStartTime() { return startTimeValue(); }
