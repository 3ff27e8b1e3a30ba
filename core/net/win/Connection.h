// Connection: one TCP conversation of a service, on a thread of its own, with its socket
// and the session of its client address (win/SessionTable.h).
//
// start() enforces two limits: the per-address limit (MaxConnectionsPerIp; beyond it a
// connection waits in its session's queue, first in first out, and starts when one of the
// session's running connections ends) and the process-wide limit of connection threads.
// The thread runs run() (guarded: a fault is reported and the connection still cleaned
// up), hands its slot to the first waiting connection of the session, then (destroy after
// run) shuts the socket down, lingers 2 s and destroys the connection, or calls onStop().
//
// Lifetime: a connection joins its service's list, then its session's list, once it is
// whole (joinService(), which start() calls); it leaves them in the same order, then is
// deleted (destroy()); walkers of either list under that list's lock see whole
// connections only. The socket may be taken out (detachSocket); every use of it then
// finds none.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "core/containers/IntrusiveList.h"
#include "core/service/win/BaseConnection.h"
#include "core/sys/win/Handles.h"

class CV_IPv4Socket;
class Session;
class Service;

class Connection : public BaseConnection {
public:
    // With a socket: the peer and local addresses are read from it (swapped when `swap`),
    // the connection becomes the socket's owner. `creatorWord` is kept for the subclass.
    // The lists are joined later (joinService()).
    Connection(Service* service, CV_IPv4Socket* socket, Session* session, bool swap = false,
               uintptr_t creatorWord = 0);

    // Joins the service's list, then the session's (the session's expiry moves to now +
    // 3600 s); a second call changes nothing.
    void joinService() override;

    // A waiting connection leaves its session's queue and is destroyed (during a walk of
    // the session table, when the walk has left the table's locks); otherwise the socket's
    // sending side is shut down.
    void close() override;
    // Leaves the service's list, then the session's list, then deletes the object.
    void destroy() override;
    RcString userName() const override;
    SocketEndpoint remoteAddress() const override { return remote_; }
    SocketEndpoint localAddress() const override { return local_; }
    bool traffic(uint32_t& lastTime, uint64_t& bytesIn, uint64_t& bytesOut) const override;
    void interfaceWords(uint32_t& from, uint32_t& to) const override;
    uint32_t threadId() const override { return threadId_; }
    bool terminateThread() override;

    // The protocol of the subclass, on the connection's own thread.
    virtual void run() {}
    // Called at the end of the thread instead of the destroy when destroy-after-run is off.
    virtual void onStop() {}
    virtual bool isAlive() { return true; }

    // Joins the service's list (the connection is whole by now), then starts the thread, or
    // queues the connection behind its session's running ones, or
    // (thread limit, thread creation failure) logs and destroys it. False when it was
    // destroyed here. The connection must not be touched after start() by its creator
    // beyond what the subclass guarantees.
    bool start();
    // The same for a connection that must not wait: when its session is at the per-address
    // limit, it is logged as start() logs it but taken straight back out of the queue and
    // stays the caller's (kWouldWait). kRefused: destroyed here (thread limit or thread
    // creation failure).
    enum StartResult { kStarted, kWouldWait, kRefused };
    StartResult startUnlessQueued();
    // The connection's run is over: its slot of the per-address limit goes to the first
    // connection waiting in its session's queue, which starts, or back to the session.
    void handOnSessionSlot();
    // Takes the socket out (the connection keeps none from then on): its owner link and
    // service name are cleared. Null when there is none.
    CV_IPv4Socket* detachSocket();

    CV_IPv4Socket* socket() const;
    Session* session() const { return session_; }
    uintptr_t creatorWord() const { return creatorWord_; }
    void setInterfaceWords(uint32_t from, uint32_t to);

    // Links in the session's connection list (the session's lock guards them).
    ListLinks<Connection> sessionLinks;
    // True while the connection waits in its session's queue (under the session's lock).
    bool waiting = false;

    // --- process-wide ---
    static constexpr int kDefaultThreadLimit = 6000;
    // Connection threads now running.
    static int runningThreads();
    // A thread that runs connections without start() (a pool's worker) counts as one
    // connection thread: false, and nothing taken, at the process-wide limit, or when
    // fewer than `leaveFree` slots would stay free beyond this one.
    static bool takeThreadSlot(int leaveFree = 0);
    static void returnThreadSlot();
    // Tests lower the thread limit and the linger after a connection's run.
    static void setThreadLimitForTests(int limit);
    static void setLingerForTests(int milliseconds);

protected:
    // Closes the socket (not gracefully) and deletes it, closes the thread handle.
    ~Connection() override;
    // Waits for the connection's thread to end (none started: true at once); false on
    // time-out or failure of the wait.
    bool waitForThread(DWORD milliseconds) const;
    // 1 at construction: the thread destroys the connection after run().
    bool destroyAfterRun_ = true;
    // Creates and starts the thread for a slot already taken; false (logged, thread count
    // as before) on failure. A connection that runs elsewhere (on a pool's worker) puts its
    // own start here; it then hands its slot on itself when its run ends.
    virtual bool launchThread();

private:
    static unsigned __stdcall threadMain(void* argument);
    // Takes a slot of the session or queues the connection (logged); false when queued.
    bool takeSlotOrQueue();
    void runThread();
    // Creates the thread for a slot already taken; false (connection destroyed, its slot
    // handed to the next waiting connection of the session, counts lowered) on failure.
    bool startThread();
    const char* serviceTypeName() const;

    mutable std::mutex socketLock_;   // guards socket_
    CV_IPv4Socket* socket_ = nullptr;
    Session* const session_;
    SocketEndpoint remote_;
    SocketEndpoint local_;
    const uintptr_t creatorWord_;
    uint32_t ifFrom_ = 0;
    uint32_t ifTo_ = 0;
    UniqueHandle thread_;
    volatile uint32_t threadId_ = 0;
};

// The per-address connection limit (0: none). Beyond it, connections of one address wait.
void setMaxConnectionsPerIp(uint32_t limit);
uint32_t connectionLimitPerIp();
