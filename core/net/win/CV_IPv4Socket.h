// CV_IPv4Socket: the concrete socket of the service. An AbSocketSsl that also knows the
// user and the service it serves, the Connection that owns it and the time of its last
// transfer. Accepted sockets are made through its create().
#pragma once

#include <cstdint>

#include "core/net/win/AbSocketSsl.h"
#include "core/text/RcString.h"

class Connection;

class CV_IPv4Socket : public AbSocketSsl {
public:
    static constexpr int kUserNameSize = 64;      // 63 characters and the NUL
    static constexpr int kServiceNameSize = 256;  // 255 characters and the NUL

    explicit CV_IPv4Socket(int type = SOCK_STREAM, SOCKET socket = 0, uint32_t flags = 0)
        : AbSocketSsl(type, socket, flags) {}

    void beforeSend(const char* buffer, int length) override {}
    void afterSend(const char* buffer, int length, int result) override;
    void beforeRecv(char* buffer, int length) override {}
    void afterRecv(char* buffer, int length, int result) override;
    // The non-blocking bit of the current flags survives; it is changed only by
    // setNonBlocking().
    void setFlags(uint32_t flags) override;
    const char* className() const override { return "CV_IPv4Socket"; }
    AbSocket* create(int type, SOCKET socket, uint32_t flags) override;

    virtual void setServiceName(const char* text);
    virtual void setUserName(const char* text);
    virtual const char* userName() const { return userName_; }
    virtual const char* serviceName() const { return serviceName_; }
    virtual void setOption(int value) { option_ = value; }
    virtual Connection* connection() const { return owner_; }
    virtual void setConnection(Connection* connection) { owner_ = connection; }

    int option() const { return option_; }
    // Seconds since 1970 of the latest send or receive attempt (0 before any).
    uint32_t lastTransferTime() const { return lastTransfer_; }
    void setLastTransferTime(uint32_t t) { lastTransfer_ = t; }

    // Reads one line through its line feed into `out`. limit 0 = no limit. Returns the
    // length, 0 at end of stream, a negative read result, -1 for a negative limit, -2
    // for a line over the limit, -3 for a byte refused by the character check (on when
    // the network configuration's ENABLE_CID is non-zero; see textLineByteAllowed).
    int readTextLine(RcString& out, int limit, int mode);

private:
    Connection* owner_ = nullptr;
    char userName_[kUserNameSize] = {};
    char serviceName_[kServiceNameSize] = {};
    int option_ = 0;
    uint32_t lastTransfer_ = 0;
};
