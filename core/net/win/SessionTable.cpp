/*
 * Keeps the process-wide table of sessions, each for a peer address and a user name, in a growable
 * vector of slots under one table lock. Each session's fields sit under the session's own lock,
 * and where both are held the table lock is taken first. findOrCreateSession hands out sessions
 * with a use counted, which Session::release gives back, and sweeps idle sessions out as it goes.
 * Walks over connections run inside a TableWalk, so connections closed during a walk are destroyed
 * only after the table lock is released. Sessions also ration running connections: takeSlotOrWait,
 * passSlot, dropSlot and leaveQueue share running_ and the waiting queue.
 */
#include "core/net/win/SessionTable.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/app/win/DataDirectory.h"
#include "core/codec/DottedAddress.h"
#include "core/net/NetClock.h"
#include "core/net/SessionPaths.h"
#include "core/net/win/AuthLog.h"

namespace {

constexpr const char* kSessionManager = "SESSION MANAGER";
constexpr int kInitialSlots = 10;
constexpr uint32_t kSweepInterval = 10;

struct Table {
    CriticalSection lock;   // guards slots and lastSweep
    std::vector<Session*> slots = std::vector<Session*>(kInitialSlots, nullptr);
    uint32_t lastSweep = 0;
};

Table& table() {
    static Table* t = new Table();   // lives as long as the process
    return *t;
}

bool sameText(const RcString& a, const char* b) { return std::strcmp(a.c_str(), b ? b : "") == 0; }

// CVDATADIR as the environment holds it now; empty when unset.
RcString dataDirVariable() {
    char buffer[MAX_PATH + 1];
    // A value too long for the buffer, where n is the size needed, reads as unset, just like a
    // variable that is not set at all.
    const DWORD n = ::GetEnvironmentVariableA("CVDATADIR", buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return RcString();
    return RcString(buffer);
}

// The waiting connections closed by the walk of the table that runs on this thread (null
// when none runs).
thread_local std::vector<Connection*>* t_closedDuringWalk = nullptr;

// Marks a walk of the table for its scope; the outermost one destroys the connections that
// were closed during it. Made before the walk takes the table lock, so that it ends after
// the lock is given back.
class TableWalk {
public:
    // Only the outermost walk on a thread owns the list; nested walks add to it and leave the
    // destroying to it.
    TableWalk() : outermost_(t_closedDuringWalk == nullptr) {
        if (outermost_) t_closedDuringWalk = &closed_;
    }
    ~TableWalk() {
        if (!outermost_) return;
        t_closedDuringWalk = nullptr;
        // The thread-local pointer is cleared first, so a deferDestroyDuringTableWalk call made
        // during these destroys returns false instead of adding to closed_.
        for (Connection* c : closed_) c->destroy();
    }
    TableWalk(const TableWalk&) = delete;
    TableWalk& operator=(const TableWalk&) = delete;

private:
    const bool outermost_;
    std::vector<Connection*> closed_;
};

}  // namespace

// False when no walk runs on this thread; nothing is queued then.
bool deferDestroyDuringTableWalk(Connection* connection) {
    if (!t_closedDuringWalk) return false;
    t_closedDuringWalk->push_back(connection);
    return true;
}

// The table's own access to a session's members.
class SessionTableAccess {
public:
    // Renames the session's accounting file (when there is one) with ".end".
    static void closeOffAccountingFile(Session& s) {
        const RcString dataDir = dataDirVariable();
        // Nothing is renamed when the path is empty or names no existing file; otherwise "<path>"
        // becomes "<path>.end", replacing an older one.
        const RcString path = sessionAccountingPath(dataDir.c_str(), s.user_.c_str(), s.address_);
        if (path.isEmpty()) return;
        if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
        RcString ended;
        ended.format("%s.end", path.c_str());
        // A rename through a junction or link could move a file outside the data directory.
        if (linkBelow(dataDir.c_str(), path.c_str()) || linkBelow(dataDir.c_str(), ended.c_str())) {
            writeLog(nullptr, kLogError, "%s",
                     linkRefusalText(kSessionManager, "renomear arquivo de sessão", path.c_str()).c_str());
            return;
        }
        if (!::MoveFileExA(path.c_str(), ended.c_str(), MOVEFILE_REPLACE_EXISTING))
            authLog(kAuthLoginError, 0, kSessionManager, s.user_.c_str(),
                    "Erro renomeando arquivo de sessão para Radius acct: %s", path.c_str());
    }

    static bool idle(Session& s) {
        std::lock_guard<CriticalSection> guard(s.lock_);
        return s.uses_ == 0 && s.connections_.count() == 0;
    }

    // Ends a session that nobody holds: accounting file, AUTH line, attached object.
    static void end(Session* s) {
        closeOffAccountingFile(*s);
        authLog(kAuthLoginExpire, 0, kSessionManager, s->user_.c_str(), "%s", "xxx");
        if (s->attached_) s->attached_->release();
        delete s;
    }

    // Table lock held.
    static void sweep(Table& t, uint32_t now) {
        for (size_t i = 0; i < t.slots.size(); ++i) {
            Session* s = t.slots[i];
            if (!s || !idle(*s)) continue;
            bool ends = s->expiry_ < now;
            if (!ends && s->user_.isEmpty())
                for (size_t j = 0; j < i && !ends; ++j)
                    ends = t.slots[j] && t.slots[j]->address_ == s->address_;
            if (!ends) continue;
            t.slots[i] = nullptr;
            end(s);
        }
        t.lastSweep = now;
    }

    static Session* find(uint32_t address, const char* user, bool create) {
        Table& t = table();
        std::lock_guard<CriticalSection> guard(t.lock);
        const uint32_t now = netNow();
        // Sweeps at most once per kSweepInterval (10) of netNow; after init the first look-up
        // sweeps as soon as netNow passes 10.
        if (now > t.lastSweep + kSweepInterval) sweep(t, now);
        // A null or empty user takes the first session at the address, whatever its user.
        const bool anyUser = !user || !*user;
        Session* found = nullptr;
        int reusable = -1;
        int freeSlot = -1;
        // Stops at the first match, noting on the way the first free slot and the last anonymous
        // session at the address, which a named look-up may take over.
        for (size_t i = 0; i < t.slots.size() && !found; ++i) {
            Session* s = t.slots[i];
            if (!s) {
                if (freeSlot < 0) freeSlot = static_cast<int>(i);
                continue;
            }
            if (s->address_ != address) continue;
            std::lock_guard<CriticalSection> sessionGuard(s->lock_);
            if (anyUser || sameText(s->user_, user)) found = s;
            else if (s->user_.isEmpty()) reusable = static_cast<int>(i);
        }
        if (!found) {
            if (!create) return nullptr;
            if (reusable >= 0) {
                found = t.slots[reusable];
            } else {
                // With no free slot the vector grows by half, e.g. from 10 slots to 15, and the
                // new session takes slot 10, the first of the added ones.
                if (freeSlot < 0) {
                    freeSlot = static_cast<int>(t.slots.size());
                    t.slots.resize(t.slots.size() + t.slots.size() / 2, nullptr);
                }
                found = new Session(address);
                t.slots[freeSlot] = found;
            }
            std::lock_guard<CriticalSection> sessionGuard(found->lock_);
            // A reused anonymous session, or a new one, gets the requested user (empty for null).
            found->user_ = user ? user : "";
        }
        std::lock_guard<CriticalSection> sessionGuard(found->lock_);
        // Every returned session carries a use that the caller must give back with release(); the
        // expiry restarts at now + kLifetimeSeconds.
        ++found->uses_;
        found->expiry_ = now + Session::kLifetimeSeconds;
        return found;
    }

    static void addConnection(Session* s, Connection* c) {
        std::lock_guard<CriticalSection> guard(s->lock_);
        if (!s->connections_.append(c)) return;   // listed already
        const uint32_t now = netNow();
        s->expiry_ = now + Session::kLifetimeSeconds;
        s->lastUse_ = now;
    }

    static void removeConnection(Session* s, Connection* c) {
        std::lock_guard<CriticalSection> guard(s->lock_);
        s->connections_.remove(c);
    }

    static void forEachConnection(Session& s, Service* service, const std::function<void(Connection&)>& visit) {
        std::lock_guard<CriticalSection> guard(s.lock_);
        for (Connection* c = s.connections_.head(); c;) {
            // next is read before visit, so a visit that takes c off the list does not break the
            // walk.
            Connection* next = Session::ConnectionList::next(c);
            if (!service || c->service() == service) visit(*c);
            c = next;
        }
    }

    static void makeAnonymous(Session& s) {
        closeOffAccountingFile(s);
        authLog(kAuthLoginExpire, 0, kSessionManager, s.user_.c_str(), "%s", "Invalidando sessão HTTP");
        // The session stays in its slot without a user, so a later named look-up at its address
        // can take it over; the attached object is invalidated, not released.
        s.user_.clear();
        if (s.attached_) s.attached_->invalidate();
    }

    static void logoff(uint32_t address, const char* user) {
        Table& t = table();
        TableWalk walk;
        std::lock_guard<CriticalSection> guard(t.lock);
        for (Session* s : t.slots) {
            if (!s) continue;
            std::lock_guard<CriticalSection> sessionGuard(s->lock_);
            if (s->address_ != address || !sameText(s->user_, user)) continue;
            makeAnonymous(*s);
            // Closes every connection of the session; destroys deferred during this walk run when
            // walk ends, after the table lock is released.
            forEachConnection(*s, nullptr, [](Connection& c) { c.close(); });
        }
    }

    static void invalidateUser(const char* user) {
        Table& t = table();
        std::lock_guard<CriticalSection> guard(t.lock);
        for (Session* s : t.slots) {
            if (!s) continue;
            std::lock_guard<CriticalSection> sessionGuard(s->lock_);
            // Only sessions with an attached object and exactly this user are made anonymous;
            // their connections stay open.
            if (!s->attached_ || !sameText(s->user_, user)) continue;
            makeAnonymous(*s);
        }
    }

    static void list(SessionList& out) {
        Table& t = table();
        std::lock_guard<CriticalSection> guard(t.lock);
        for (size_t i = 0; i < t.slots.size(); ++i) {
            Session* s = t.slots[i];
            if (!s) continue;
            std::lock_guard<CriticalSection> sessionGuard(s->lock_);
            SessionInfo* info = out.sessions.add();
            // The id is the slot index.
            info->id = static_cast<int32_t>(i);
            info->ip = s->address_;
            info->userName = s->user_;
            info->expiration = static_cast<int32_t>(s->expiry_);
            info->refCount = s->uses_;
        }
    }

    static RcString userByIp(uint32_t address) {
        Table& t = table();
        std::lock_guard<CriticalSection> guard(t.lock);
        RcString user;
        int matches = 0;
        for (Session* s : t.slots) {
            if (!s || s->address_ != address) continue;
            std::lock_guard<CriticalSection> sessionGuard(s->lock_);
            user = s->user_;
            ++matches;
        }
        // Empty unless exactly one session holds the address; two sessions there, such as an
        // anonymous and a named one, also give empty.
        return matches == 1 ? user : RcString();
    }

    static void close() {
        Table& t = table();
        std::lock_guard<CriticalSection> guard(t.lock);
        for (Session*& s : t.slots) {
            // Only idle sessions are ended; one with uses or connections stays in the table.
            if (!s || !idle(*s)) continue;
            Session* ending = s;
            s = nullptr;
            end(ending);
        }
    }

    static void init() {
        Table& t = table();
        std::lock_guard<CriticalSection> guard(t.lock);
        bool empty = true;
        for (Session* s : t.slots) empty = empty && !s;
        // Goes back to 10 slots only when no session is left; lastSweep 0 makes the next look-up
        // sweep.
        if (empty) t.slots.assign(kInitialSlots, nullptr);
        t.lastSweep = 0;
    }
};

// --- Session ---

void Session::release(bool refresh) {
    std::lock_guard<CriticalSection> guard(lock_);
    // Gives back the use counted by findOrCreateSession; refresh also restarts the lifetime from
    // now.
    --uses_;
    if (refresh) {
        lastUse_ = netNow();
        expiry_ = lastUse_ + kLifetimeSeconds;
    }
}

RcString Session::ipText() const {
    char text[16];
    formatDottedAddress(address_, text);
    return RcString(text);
}

RcString Session::user() {
    std::lock_guard<CriticalSection> guard(lock_);
    return user_;
}

int Session::uses() {
    std::lock_guard<CriticalSection> guard(lock_);
    return uses_;
}

uint32_t Session::expiry() {
    std::lock_guard<CriticalSection> guard(lock_);
    return expiry_;
}

uint32_t Session::lastUse() {
    std::lock_guard<CriticalSection> guard(lock_);
    return lastUse_;
}

void Session::attach(SessionAttachment* object) {
    SessionAttachment* old;
    {
        std::lock_guard<CriticalSection> guard(lock_);
        old = attached_;
        attached_ = object;
    }
    // The old object is released outside the session lock, and not at all when the same object is
    // attached again.
    if (old && old != object) old->release();
}

int Session::connectionCount() {
    std::lock_guard<CriticalSection> guard(lock_);
    return connections_.count();
}

int Session::runningCount() {
    std::lock_guard<CriticalSection> guard(lock_);
    return running_;
}

int Session::waitingCount() {
    std::lock_guard<CriticalSection> guard(lock_);
    return static_cast<int>(waiting_.size());
}

bool Session::takeSlotOrWait(Connection* connection, uint32_t limit) {
    std::lock_guard<CriticalSection> guard(lock_);
    // A limit of 0 means no limit. With limit 2 and two running, a third connection is queued and
    // marked waiting, and the call returns false.
    if (limit != 0 && running_ >= static_cast<int>(limit)) {
        waiting_.push_back(connection);
        connection->waiting = true;
        return false;
    }
    ++running_;
    return true;
}

Connection* Session::passSlot() {
    std::lock_guard<CriticalSection> guard(lock_);
    // A waiting connection takes over the slot, so running_ stays the same; it drops by one only
    // when nobody waits.
    if (waiting_.empty()) {
        --running_;
        return nullptr;
    }
    Connection* next = waiting_.front();
    waiting_.pop_front();
    next->waiting = false;
    return next;
}

void Session::dropSlot() {
    std::lock_guard<CriticalSection> guard(lock_);
    --running_;
}

bool Session::leaveQueue(Connection* connection) {
    std::lock_guard<CriticalSection> guard(lock_);
    // False when the connection is not queued, as when passSlot has already handed it a slot under
    // the same lock.
    if (!connection->waiting) return false;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (*it == connection) {
            waiting_.erase(it);
            break;
        }
    connection->waiting = false;
    return true;
}

// --- the table ---

void initSessionTable() { SessionTableAccess::init(); }
void closeSessionTable() { SessionTableAccess::close(); }

Session* findOrCreateSession(uint32_t address, const char* user, bool create) {
    return SessionTableAccess::find(address, user, create);
}

void addConnectionToSession(Session* session, Connection* connection) {
    // A null session is ignored.
    if (session) SessionTableAccess::addConnection(session, connection);
}

void removeConnectionFromSession(Session* session, Connection* connection) {
    if (session) SessionTableAccess::removeConnection(session, connection);
}

RcString getUserByIp(uint32_t address) { return SessionTableAccess::userByIp(address); }

void listSessions(SessionList& list) { SessionTableAccess::list(list); }

void forEachSessionConnection(Service* service, const std::function<void(Connection&)>& visit) {
    Table& t = table();
    TableWalk walk;
    // visit runs with the table lock and the session's lock held; a null service visits every
    // connection.
    std::lock_guard<CriticalSection> guard(t.lock);
    for (Session* s : t.slots)
        if (s) SessionTableAccess::forEachConnection(*s, service, visit);
}

void logoffIp(uint32_t address, const char* user) { SessionTableAccess::logoff(address, user); }

void invalidateUserSessions(const char* user) { SessionTableAccess::invalidateUser(user); }

int sessionTableSize() {
    Table& t = table();
    std::lock_guard<CriticalSection> guard(t.lock);
    return static_cast<int>(t.slots.size());
}

// Counts occupied slots only, whereas sessionTableSize also counts the free ones.
int sessionCount() {
    Table& t = table();
    std::lock_guard<CriticalSection> guard(t.lock);
    int n = 0;
    for (Session* s : t.slots) n += s ? 1 : 0;
    return n;
}
