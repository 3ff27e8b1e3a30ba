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
#include <mutex>
#include <cstdint>
#include <memory>

#include "core/net/win/AbSocketSsl.h"
#include "core/text/RcString.h"

class CorvaneCertificate;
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
    // The certificate operations end by acquiring the credentials with the certificate;
    // false (with the error text) when the certificate cannot be had or the credentials
    // cannot be acquired.
    // A certificate by subject text from the "MY" store of the machine or of the user.
    virtual bool findBySubject(const char* name, bool machine) = 0;
    // A certificate by SHA-1 hash (40 hex digits; 32 are searched the same way) from the
    // "MY" store; its private key must be usable.
    virtual bool findByHash(const char* hashText, bool machine) = 0;
    // A PFX file, imported without a password.
    virtual bool loadCertificateFile(const char* path) = 0;
    // A PEM certificate and its PKCS #1 RSA key.
    virtual bool loadPem(const char* certificateFile, const char* keyFile) = 0;
    // A PFX blob, imported without a password and, unless `noRetry`, then with an empty one.
    virtual bool importPfx(const void* data, int length, bool noRetry) = 0;
    // An existing certificate object; on success the context deletes it (on failure the
    // caller keeps it).
    virtual bool useCertificate(CorvaneCertificate* certificate) = 0;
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
    bool findBySubject(const char* name, bool machine) override;
    bool findByHash(const char* hashText, bool machine) override;
    bool loadCertificateFile(const char* path) override;
    bool loadPem(const char* certificateFile, const char* keyFile) override;
    bool importPfx(const void* data, int length, bool noRetry) override;
    bool useCertificate(CorvaneCertificate* certificate) override;
    CorvaneSslHandler* newHandler() override;

    // One more algorithm added to the table when credentials are acquired (0 = none).
    void setExtraAlgorithm(uint32_t algorithm) { extraAlgorithm_ = algorithm; }
    // Acquires the credentials (a certificate is optional), replacing earlier ones. The
    // status is the result (0 = success); the error text tells a failure, or warns of a
    // certificate that is not valid now or will not be valid in 15 days.
    uint32_t acquireCredentials(PCCERT_CONTEXT certificate);
    // For a handshake: acquires credentials without a certificate when the context has
    // none yet, once however many handshakes on other threads ask at the same time. The
    // status is the result (0 = success); on failure `errorText` gets the context's text.
    uint32_t ensureCredentials(RcString* errorText);
    bool hasCredentials() const {
        std::lock_guard<std::mutex> lock(credentialsLock_);
        return hasCredentials_;
    }
    // The certificate of the credentials (null without one).
    PCCERT_CONTEXT certificate() const { return certificate_; }
    CredHandle* credentials() { return &credentials_; }
    void setErrorText(const char* text) { errorText_ = text; }

protected:
    explicit CorvaneSslContextSchannel(bool server);
    ~CorvaneSslContextSchannel() override;
    void freeCredentials();
    uint32_t acquireLocked(PCCERT_CONTEXT certificate);
    // Keeps `certificate` (a reference the caller gives away) and acquires with it.
    bool useCertificateContext(PCCERT_CONTEXT certificate);

    uint32_t algorithms_[kMaxAlgorithms] = {};
    int algorithmCount_ = 0;
    uint32_t extraAlgorithm_ = 0;
    // Guards the credentials and the error text written with them: handshakes on many
    // connection threads share one context.
    mutable std::mutex credentialsLock_;
    CredHandle credentials_;
    bool hasCredentials_ = false;
    PCCERT_CONTEXT certificate_ = nullptr;
};
