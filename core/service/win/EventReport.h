// Reports of the service wrapper to the Windows event log. Tests watch the reports through
// a hook, since an event log may store nothing they could read back.
#pragma once

#include <functional>

// Writes one event under the source: type error or information, category 0, the given
// identifier, two strings ("<source> error: <code> (<system text>)" or
// "<source> information:", then the message). The last error is taken first. Nothing is
// written when the source cannot be registered.
void reportEvent(const char* source, const char* message, bool isError, unsigned long eventId = 0);

// Test hook: called with every report (header is the first event string) before the event
// is written. An empty function removes the hook.
using EventReportHook =
    std::function<void(const char* source, const char* header, const char* message, bool isError)>;
void setEventReportHook(EventReportHook hook);
