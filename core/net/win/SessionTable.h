// The session table: one session per client address and user name. Every connection of a
// TCP service belongs to the session of its peer (win/Connection.h); the table tells who
// is logged in at an address, lists sessions and connections, closes connections on
// request and ends idle sessions. When a session ends, its accounting file (left by
// another program below CVDATADIR's "sessions" folder) is renamed with ".end".
//
// Lock order: the table lock, then a session's lock, never the reverse. A session's lock
// guards its connection list, its waiting queue, its uses, user and times. A service's
// list lock comes before a session's lock: the walks of a service's list (the shutdown's
// among them, which runs without the command lock) close connections, and a waiting one
// leaves its session's queue under the session's lock. So a walk of the table that closes
// a waiting connection only takes it out of the queue; the connection is destroyed (which
// takes its service's list lock) once the walk has left the table's locks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "core/containers/IntrusiveList.h"
#include "core/net/SessionRecords.h"
#include "core/net/win/Connection.h"
#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

class ParamSerializer;

// An object the HTTP login side attaches to a session; the session invalidates it on
// logoff and releases it when the session ends.
class SessionAttachment {
public:
    virtual void invalidate() = 0;
    virtual void release() = 0;

protected:
    virtual ~SessionAttachment() = default;
};

class Session {
public:
    static constexpr uint32_t kLifetimeSeconds = 3600;

    explicit Session(uint32_t address) : address_(address) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One use less; with refresh, last use = now and expiry = now + 3600.
    void release(bool refresh);
    CriticalSection& lock() { return lock_; }
    uint32_t address() const { return address_; }
    RcString ipText() const;
    RcString user();
    int uses();
    uint32_t expiry();
    uint32_t lastUse();
    // Replaces the attached object (the earlier one is released).
    void attach(SessionAttachment* object);
    int connectionCount();
    // Connections of the session holding a slot (running) and waiting for one.
    int runningCount();
    int waitingCount();

    // --- the per-address limit (win/Connection.cpp) ---
    // Under the lock: with a limit and at least `limit` connections running, the
    // connection joins the queue's tail and false is returned; otherwise it takes a slot.
    bool takeSlotOrWait(Connection* connection, uint32_t limit);
    // Under the lock: the first waiting connection takes over the ending one's slot and is
    // returned; with none waiting the slot is given back and null is returned.
    Connection* passSlot();
    // Gives a slot back without handing it on (a connection that could not start).
    void dropSlot();
    // Takes a waiting connection out of the queue; false when it was not waiting.
    bool leaveQueue(Connection* connection);

private:
    friend class SessionTableAccess;
    using ConnectionList = IntrusiveList<Connection, &Connection::sessionLinks>;

    CriticalSection lock_;
    int uses_ = 0;
    std::deque<Connection*> waiting_;
    int running_ = 0;
    const uint32_t address_;
    RcString user_;
    SessionAttachment* attached_ = nullptr;
    uint32_t lastUse_ = 0;
    uint32_t expiry_ = 0;
    ConnectionList connections_;
};

// --- the table ---
// The table lock and 10 empty slots (again after closeSessionTable).
void initSessionTable();
// Ends the sessions that have neither connections nor uses and frees their slots;
// sessions still in use stay where they are.
void closeSessionTable();
// Under the table lock: the sweep (at most once every 10 s), then the session of the
// address and user (an empty user takes any session of the address; a named user takes
// an anonymous session of the address that nobody named yet), made when `create` is set.
// On success the session has one use more and expires in 3600 s. Null when none.
Session* findOrCreateSession(uint32_t address, const char* user, bool create);
// The connection joins the session's list (expiry now + 3600 s, last use now); one listed
// already stays as it is.
void addConnectionToSession(Session* session, Connection* connection);
void removeConnectionFromSession(Session* session, Connection* connection);
// The user of the only session of the address; empty when none or several.
RcString getUserByIp(uint32_t address);
// One SESSION_INFO per session, in slot order.
void listSessions(SessionList& list);
// Every connection of every session (of `service` only, when given), in slot and list
// order, under the table lock and each session's lock. The visit may close the
// connection it is given: a waiting one leaves its queue at once and is destroyed when
// the walk has given back the table's locks.
void forEachSessionConnection(Service* service, const std::function<void(Connection&)>& visit);
// Sessions of the address and user: accounting file closed off, AUTH line, user cleared,
// attached object invalidated, every connection asked to close. The session stays.
void logoffIp(uint32_t address, const char* user);
// Sessions of the user with an attached object: accounting file closed off, AUTH line,
// user cleared, attached object invalidated; connections stay.
void invalidateUserSessions(const char* user);
// Number of slots (grows 10, 15, 22, 33, ...; never shrinks).
int sessionTableSize();
// Sessions in the table.
int sessionCount();

// During a walk of the table on this thread: the connection (a waiting one, just taken out
// of its session's queue) is destroyed when the walk has left the table's locks, and true
// is returned. False when no walk of the table runs on this thread.
bool deferDestroyDuringTableWalk(Connection* connection);

// The SESSION commands (words without regard to case); false with the error text.
bool handleSessionCommand(const char* command, ParamSerializer* serializer, RcString& errorText);
