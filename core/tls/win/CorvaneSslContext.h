// CorvaneSslContext: the credentials of one side of TLS (client or server, with or
// without a local certificate), shared by reference count between its owner and the
// session handlers made from it. CorvaneSslContextSchannel keeps them as Schannel
// credentials.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <security.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/net/win/AbSocketSsl.h"
#include "core/text/RcString.h"

class CorvaneSslHandler;

class CorvaneSslContext : public SocketTlsContext {
public:
    static constexpr int kMaxAlgorithms = 20;

    // Reference count: the creator holds the first reference.
    void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int refCount() const { return refs_.load(std::memory_order_relaxed); }

    // Appends an algorithm identifier to the supported table; its index, or -1 when the
    // table is full.
    virtual int addItem(uint32_t algorithm) = 0;
    // A new session handler holding a reference to this context.
    virtual CorvaneSslHandler* newHandler() = 0;

    // SocketTlsContext: a socket session over a new handler.
    std::unique_ptr<SocketTlsSession> newSession() override;
    bool isServer() const override { return server_; }

    // The last error (or warning) text.
    const RcString& errorText() const { return errorText_; }

protected:
    explicit CorvaneSslContext(bool server) : server_(server) {}
    ~CorvaneSslContext() override = default;

    std::atomic<int> refs_{1};
    bool server_;
    RcString errorText_;
};

// A counted reference to a context (null allowed).
class SslContextRef {
public:
    SslContextRef() = default;
    // Takes over a reference the caller already holds (as newContext gives it).
    static SslContextRef adopt(CorvaneSslContext* context) {
        SslContextRef r;
        r.p_ = context;
        return r;
    }
    SslContextRef(const SslContextRef& o) : p_(o.p_) {
        if (p_) p_->addRef();
    }
    SslContextRef(SslContextRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    SslContextRef& operator=(SslContextRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~SslContextRef() {
        if (p_) p_->release();
    }
    CorvaneSslContext* get() const { return p_; }
    CorvaneSslContext* operator->() const { return p_; }
    CorvaneSslContext& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    CorvaneSslContext* p_ = nullptr;
};

class CorvaneSslContextSchannel : public CorvaneSslContext {
public:
    static constexpr uint32_t kClientCredentialFlags = 0x18;   // no default creds, manual validation

    // A new context with one reference (the caller's).
    static CorvaneSslContextSchannel* create(bool server) {
        return new CorvaneSslContextSchannel(server);
    }

    int addItem(uint32_t algorithm) override;
    CorvaneSslHandler* newHandler() override;

    // One more algorithm added to the table when credentials are acquired (0 = none).
    void setExtraAlgorithm(uint32_t algorithm) { extraAlgorithm_ = algorithm; }
    // Acquires the credentials (a certificate is optional), replacing earlier ones. The
    // status is the result (0 = success); the error text tells a failure, or warns of a
    // certificate that is not valid now or will not be valid in 15 days.
    uint32_t acquireCredentials(PCCERT_CONTEXT certificate);
    bool hasCredentials() const { return hasCredentials_; }
    CredHandle* credentials() { return &credentials_; }
    void setErrorText(const char* text) { errorText_ = text; }

protected:
    explicit CorvaneSslContextSchannel(bool server);
    ~CorvaneSslContextSchannel() override;
    void freeCredentials();

    uint32_t algorithms_[kMaxAlgorithms] = {};
    int algorithmCount_ = 0;
    uint32_t extraAlgorithm_ = 0;
    CredHandle credentials_;
    bool hasCredentials_ = false;
};
