#include "core/app/win/DataDirectory.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <mutex>

#include "core/app/DataDirPath.h"
#include "core/app/win/DataDirectoryAccess.h"

namespace {

// Lives as long as the process: a thread that asks for a path late in the process's exit
// still finds it whole.
struct DataDirState {
    std::mutex lock;
    bool known = false;   // guarded by lock
    bool fromOperator = false;   // guarded by lock: CVDATADIR named it
    RcString dir;         // guarded by lock
    RcString errorPages;  // set and emptied by the start-up and the shutdown only
};

DataDirState& state() {
    static DataDirState& s = *new DataDirState;
    return s;
}

RcString currentDirectory() {
    char buf[MAX_PATH + 1] = {};
    DWORD n = GetCurrentDirectoryA(MAX_PATH, buf);
    if (n == 0 || n > MAX_PATH) return RcString();
    return RcString(buf);
}

RcString findDataDir(bool& fromOperator) {
    char env[32768];
    DWORD n = GetEnvironmentVariableA("CVDATADIR", env, sizeof env);
    fromOperator = n > 0 && n < sizeof env;
    if (fromOperator) return RcString(env);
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
        // A failure is left to the start step that claims both folders
        // (claimDataDirectory), which looks again.
        createDefaultDataFolders(company.c_str(), dir.c_str());
    }
    // Children started from here (helper programs) find the same directory.
    SetEnvironmentVariableA("CVDATADIR", dir.c_str());
    return dir;
}

}  // namespace

RcString getDataDir(const char* name, bool absolute) {
    DataDirState& s = state();
    RcString dir;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.known) {
            s.dir = findDataDir(s.fromOperator);
            s.known = true;
        }
        dir = s.dir;
    }
    return composeDataPath(dir, name, absolute, absolute ? currentDirectory() : RcString());
}

void forgetDataDirForTests() {
    DataDirState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.known = false;
    s.fromOperator = false;
    s.dir = RcString();
}

RcString dataDirectory() {
    getDataDir(nullptr, false);   // found once
    DataDirState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.dir;
}

bool dataDirChosenByOperator() {
    getDataDir(nullptr, false);
    DataDirState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.fromOperator;
}

namespace {
std::atomic<DWORD (*)(const char*)> g_attributes{nullptr};

DWORD pathAttributes(const char* path) {
    DWORD (*query)(const char*) = g_attributes.load();
    return query ? query(path) : GetFileAttributesA(path);
}

bool isReparsePoint(const char* path, void*) {
    const DWORD attributes = pathAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
}  // namespace

bool linkBelow(const char* base, const char* path) { return anyComponentBelow(base, path, isReparsePoint, nullptr); }

void setPathAttributesForTests(DWORD (*query)(const char* path)) { g_attributes.store(query); }

bool pathAttributesFromTests(const char* path, DWORD& attributes) {
    DWORD (*query)(const char*) = g_attributes.load();
    if (!query) return false;
    attributes = query(path);
    return true;
}

RcString linkRefusalText(const char* who, const char* operation, const char* path) {
    RcString text;
    text.format("%s: %s recusado: %s passa por uma junção ou link simbólico", who ? who : "", operation ? operation : "",
                path ? path : "");
    return text;
}

const RcString& errorPagesDir() { return state().errorPages; }
void setErrorPagesDir() { state().errorPages = getDataDir("error_pages", false); }
void clearErrorPagesDir() { state().errorPages = RcString(); }
