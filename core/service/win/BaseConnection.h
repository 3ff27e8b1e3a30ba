// BaseConnection: what every connection of a service has (name, id, owning service,
// creation time), and ServiceConnections, the list of the live connections of one
// service instance that the commands and the shutdown walk. The TCP connections with their
// socket and thread derive from BaseConnection.
//
// A connection raises its service's live count when it is made, but joins its service's
// list only once it is whole (joinService(), called by its creator; Connection::start()
// does it), and leaves the list in destroy(), before any of it is torn down, so a walker
// under the list's lock only ever sees whole connections. Connections end through
// destroy(), never through a bare delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/containers/IntrusiveList.h"
#include "core/text/RcString.h"

class Service;

// An IPv4 socket address: the address in network byte order, the port in host order.
struct SocketEndpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

struct GroupParams;

class BaseConnection {
public:
    // Raises the service's live-connection count; the list is joined by joinService().
    explicit BaseConnection(Service* service);
    BaseConnection(const BaseConnection&) = delete;
    BaseConnection& operator=(const BaseConnection&) = delete;

    // Closes the connection's way to its peer; the connection ends on its own thread.
    virtual void close() {}
    // Leaves the service's list, then deletes the object.
    virtual void destroy();
    // Joins the service's list (nothing without a service; a second call changes nothing).
    // The creator calls it once the object is fully built: from here on the shutdown and the
    // commands reach the connection through its virtual functions. A connection with more
    // lists to join (its session's) joins them here too.
    virtual void joinService();
    // The owning service's type name.
    virtual RcString typeName() const;
    virtual RcString userName() const { return RcString("Unknown"); }
    virtual SocketEndpoint remoteAddress() const = 0;
    virtual SocketEndpoint localAddress() const = 0;
    // Last activity time and byte counts; false when the connection has none.
    virtual bool traffic(uint32_t& lastTime, uint64_t& bytesIn, uint64_t& bytesOut) const;
    // The two interface words of the connection (0 when it keeps none).
    virtual void interfaceWords(uint32_t& from, uint32_t& to) const { from = to = 0; }
    // The id of the thread the connection runs on, 0 when it has none.
    virtual uint32_t threadId() const { return 0; }
    // Ends the connection's thread by force (last resort of the shutdown); false when it
    // has no thread.
    virtual bool terminateThread() { return false; }
    // Whether a group's settings may apply to this connection's user (the user base asks
    // it when it picks the settings of a login); every group by default.
    virtual bool acceptsGroup(const GroupParams& entry) { return true; }

    RcString name() const;
    void setName(const RcString& name);
    uint32_t id() const { return id_; }
    uint32_t creationTime() const { return creationTime_; }
    Service* service() const { return service_; }

    // Links in the service's list (ServiceConnections keeps them under its lock).
    ListLinks<BaseConnection> serviceLinks;

protected:
    // Leaves the list when destroy() has not; lowers the service's live count.
    virtual ~BaseConnection();
    // Leaves the service's list and lowers its live count (once).
    void leaveService();

private:

    mutable std::mutex nameLock_;
    RcString name_{"UNKNOWN"};
    const uint32_t id_;
    Service* const service_;
    const uint32_t creationTime_;
    bool counted_ = false;
};

// The live connections of one service instance, in the order they were made.
class ServiceConnections {
public:
    void attach(BaseConnection* connection);
    void detach(BaseConnection* connection);
    // Calls `visit` for every connection under the list's lock (recursive: a visit may
    // end the connection it is given).
    void forEach(const std::function<void(BaseConnection&)>& visit) const;
    int count() const;

private:
    mutable std::recursive_mutex lock_;
    IntrusiveList<BaseConnection, &BaseConnection::serviceLinks> list_;
};
