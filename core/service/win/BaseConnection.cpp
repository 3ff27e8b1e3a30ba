/*
 * Implements the connection bookkeeping. Ids come from one process-wide counter, and the
 * constructor raises the service's live count. joinService adds the connection to the service's
 * list, and leaveService undoes both exactly once, whether it is reached from destroy() or from
 * the destructor. ServiceConnections guards its intrusive list with a recursive mutex, so a visit
 * in forEach may detach the connection it is given.
 */
#include "core/service/win/BaseConnection.h"

#include <ctime>

#include "core/service/win/Service.h"

namespace {

// Shared by all connections. fetch_add returns the previous value, so the first connection gets id
// 1, and 0 is not handed out until the counter wraps.
std::atomic<uint32_t> g_connectionIds{0};

}  // namespace

BaseConnection::BaseConnection(Service* service)
    : id_(g_connectionIds.fetch_add(1) + 1),
      service_(service),
      creationTime_(static_cast<uint32_t>(std::time(nullptr))) {
    if (service_) {
        service_->liveConnections().fetch_add(1);
        // Only a connection that raised the count may lower it; without a service the flag stays
        // false and leaveService does nothing.
        counted_ = true;
    }
}

void BaseConnection::joinService() {
    if (service_) service_->connections().attach(this);
}

BaseConnection::~BaseConnection() { leaveService(); }

void BaseConnection::leaveService() {
    // Once: the destructor calls it again after destroy() has, when the service may be gone
    // already (its deletion waits only for the live count). Lowering the count is the last
    // touch of the service.
    if (!service_ || !counted_) return;
    service_->connections().detach(this);
    counted_ = false;
    service_->liveConnections().fetch_sub(1);
}

void BaseConnection::destroy() {
    leaveService();
    // Since leaveService has already cleared counted_, the destructor's own call returns at once.
    delete this;
}

RcString BaseConnection::typeName() const {
    return service_ ? RcString(service_->typeName()) : RcString();
}

bool BaseConnection::traffic(uint32_t& lastTime, uint64_t& bytesIn, uint64_t& bytesOut) const {
    lastTime = 0;
    bytesIn = bytesOut = 0;
    return false;
}

RcString BaseConnection::name() const {
    std::lock_guard<std::mutex> guard(nameLock_);
    return name_;
}

void BaseConnection::setName(const RcString& name) {
    std::lock_guard<std::mutex> guard(nameLock_);
    name_ = name;
}

void ServiceConnections::attach(BaseConnection* c) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    list_.append(c);
}

void ServiceConnections::detach(BaseConnection* c) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    list_.remove(c);
}

void ServiceConnections::forEach(const std::function<void(BaseConnection&)>& visit) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (BaseConnection* c = list_.head(); c;) {
        // The next link is read before the visit, because the visit may detach and delete c.
        BaseConnection* next = list_.next(c);
        visit(*c);
        c = next;
    }
}

int ServiceConnections::count() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return list_.count();
}
