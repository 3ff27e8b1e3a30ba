#include "core/service/win/BaseConnection.h"

#include <ctime>

#include "core/service/win/Service.h"

namespace {

std::atomic<uint32_t> g_connectionIds{0};

}  // namespace

BaseConnection::BaseConnection(Service* service)
    : id_(g_connectionIds.fetch_add(1) + 1),
      service_(service),
      creationTime_(static_cast<uint32_t>(std::time(nullptr))) {
    if (service_) {
        service_->liveConnections().fetch_add(1);
        counted_ = true;
        service_->connections().attach(this);
    }
}

BaseConnection::~BaseConnection() { leaveService(); }

void BaseConnection::leaveService() {
    if (!service_) return;
    service_->connections().detach(this);
    if (counted_) {
        service_->liveConnections().fetch_sub(1);
        counted_ = false;
    }
}

void BaseConnection::destroy() {
    leaveService();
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
    if (c->listed_) return;
    c->previous_ = tail_;
    c->next_ = nullptr;
    if (tail_) tail_->next_ = c;
    else head_ = c;
    tail_ = c;
    c->listed_ = true;
    ++count_;
}

void ServiceConnections::detach(BaseConnection* c) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!c->listed_) return;
    if (c->previous_) c->previous_->next_ = c->next_;
    else head_ = c->next_;
    if (c->next_) c->next_->previous_ = c->previous_;
    else tail_ = c->previous_;
    c->previous_ = c->next_ = nullptr;
    c->listed_ = false;
    --count_;
}

void ServiceConnections::forEach(const std::function<void(BaseConnection&)>& visit) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (BaseConnection* c = head_; c;) {
        BaseConnection* next = c->next_;
        visit(*c);
        c = next;
    }
}

int ServiceConnections::count() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return count_;
}
