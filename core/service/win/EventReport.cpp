/*
 * Builds each event's header and message, passes them to an optional test hook, then writes them
 * to the system event log under the given source. The hook is a global guarded by a mutex, so
 * setting it from one thread while another reports does not race.
 */
#include "core/service/win/EventReport.h"

#include <windows.h>

#include <mutex>

#include "core/service/CommandLine.h"
#include "core/sys/win/Handles.h"

namespace {

std::mutex gHookMutex;
EventReportHook gHook;

RcString systemMessage(DWORD code) {
    // The whole text is fetched and then cut, so that a long text still shows its start.
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<char*>(&text), 0, nullptr);
    // The text is empty when FormatMessageA fails or hands back no buffer.
    RcString cut = (n && text) ? cutSystemMessage(text) : RcString();
    if (text) LocalFree(text);
    return cut;
}

}  // namespace

void reportEvent(const char* source, const char* message, bool isError, unsigned long eventId) {
    // Read before any other call, since the formatting, locking and hook below may change the
    // thread's last error.
    const DWORD lastError = GetLastError();
    const RcString header = eventHeaderText(source, isError, static_cast<int>(lastError),
                                            isError ? systemMessage(lastError).c_str() : "");
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        // Called under the lock, so a hook that is being replaced never runs mid-swap. It runs
        // even when the source cannot be registered below.
        if (gHook) gHook(source, header.c_str(), message ? message : "", isError);
    }
    UniqueEventSource eventSource(RegisterEventSourceA(nullptr, source));
    if (!eventSource) return;
    const char* strings[2] = {header.c_str(), message ? message : ""};
    ReportEventA(eventSource.get(),
                 static_cast<WORD>(isError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE), 0,
                 eventId, nullptr, 2, 0, strings, nullptr);
}

void setEventReportHook(EventReportHook hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = std::move(hook);
}
