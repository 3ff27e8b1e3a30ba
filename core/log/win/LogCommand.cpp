/*
 * Serves READ_LOG and READ_LOG_NOWAIT: loads the request, fills in the default queue and count,
 * reads the event queue into a reply record that starts from the caller's last id, and saves that
 * reply. The waiting form releases the command lock and polls up to kReadLogTries times, g_pauseMs
 * apart, stopping at the first read that reports success.
 */
#include "core/log/win/LogCommand.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "core/app/win/CommandLock.h"
#include "core/log/EventQueue.h"
#include "core/log/ReadLogParams.h"
#include "core/records/HandlerHelp.h"

namespace {

constexpr int kReadLogTries = 50;
constexpr int kDefaultMaxMsgs = 50;
std::atomic<unsigned> g_pauseMs{100};

}  // namespace

void setReadLogPauseForTests(unsigned milliseconds) { g_pauseMs.store(milliseconds); }

bool handleLogCommand(const char* command, ParamSerializer& serializer, RcString& errorText) {
    bool noWait;
    if (command && strcmp(command, "READ_LOG_NOWAIT") == 0) noWait = true;
    else if (command && strcmp(command, "READ_LOG") == 0) noWait = false;
    else return false;

    ReadLogParams request;
    if (!loadArgument(serializer, request, errorText, "parâmetros inválidos")) return false;
    if (request.queue.isEmpty()) request.queue = "LOG";
    // Only zero is replaced by 50; a negative count passes through to readEventQueue unchanged.
    if (request.maxMsgs == 0) request.maxMsgs = kDefaultMaxMsgs;

    ReadLogParams reply;
    reply.lastId = request.lastId;
    reply.maxMsgs = 0;
    reply.queue.reserve(1024, 10);

    if (noWait) {
        readEventQueue(request.queue.c_str(), request.maxMsgs, reply.lastId, reply.queue);
    } else {
        // Other commands go on meanwhile: however many levels of the command lock this
        // thread holds, all are left while waiting.
        CriticalSectionRelease unlocked(commandLock());
        for (int i = 0; i < kReadLogTries; ++i) {
            if (readEventQueue(request.queue.c_str(), request.maxMsgs, reply.lastId, reply.queue))
                break;
            Sleep(g_pauseMs.load());
        }
    }
    // Saved even when every try came back empty, so a reply with an empty QUEUE is a normal
    // answer.
    serializer.save(reply, true);
    return true;
}
