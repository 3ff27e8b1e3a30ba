/*
 * Implements the Schannel context's lifetime, its algorithm table and credential acquisition,
 * together with the base context's socket-session factory. Credentials are acquired under
 * credentialsLock_ in two ways. acquireCredentials does it at once with a certificate;
 * ensureCredentials does it without one, the first time a handshake needs credentials. Both go
 * through acquireLocked, which frees any earlier credentials first. The certificate's validity
 * dates only set a warning text and never stop the acquisition.
 */
#include "core/tls/win/CorvaneSslContext.h"

#include <schannel.h>

#include <ctime>

#include "core/tls/TlsStatus.h"
#include "core/tls/win/CorvaneSslHandlerSchannel.h"
#include "core/tls/win/SecurityInterface.h"
#include "core/tls/win/TlsSocketSession.h"

std::unique_ptr<SocketTlsSession> CorvaneSslContext::newSession() {
    CorvaneSslHandler* handler = newHandler();
    if (!handler) return nullptr;
    // The session takes ownership of the handler, and the handler holds its own reference to this
    // context.
    return std::make_unique<TlsSocketSession>(std::unique_ptr<CorvaneSslHandler>(handler));
}

CorvaneSslContextSchannel::CorvaneSslContextSchannel(bool server) : CorvaneSslContext(server) {
    // The handle starts out invalid. hasCredentials_, not the handle, decides whether
    // freeCredentials releases anything.
    SecInvalidateHandle(&credentials_);
}

CorvaneSslContextSchannel::~CorvaneSslContextSchannel() {
    freeCredentials();
    if (certificate_) ::CertFreeCertificateContext(certificate_);
}

void CorvaneSslContextSchannel::freeCredentials() {
    if (!hasCredentials_) return;
    // Without the security function table the handle cannot be released; it is only forgotten.
    if (PSecurityFunctionTableA sf = securityInterface()) sf->FreeCredentialsHandle(&credentials_);
    SecInvalidateHandle(&credentials_);
    hasCredentials_ = false;
}

int CorvaneSslContextSchannel::addItem(uint32_t algorithm) {
    if (algorithmCount_ >= kMaxAlgorithms) return -1;
    algorithms_[algorithmCount_] = algorithm;
    // The post-increment returns the slot just written. The first call returns 0 and leaves the
    // count at 1; once 20 entries are stored, every call returns -1.
    return algorithmCount_++;
}

CorvaneSslHandler* CorvaneSslContextSchannel::newHandler() {
    return new CorvaneSslHandlerSchannel(this);
}

namespace {

// Seconds since 1970 of a file time (UTC).
int64_t fileTimeSeconds(const FILETIME& ft) {
    uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Ticks are 100-nanosecond units, so dividing by 10,000,000 gives seconds. The constant is the
    // offset between the file-time epoch and 1970. For example, ticks of 116444736000000000 give
    // 11644473600 seconds, which becomes 0.
    return int64_t(ticks / 10000000ULL) - 11644473600LL;
}

constexpr int64_t kWarnAhead = 1296000;   // 15 days

}  // namespace

uint32_t CorvaneSslContextSchannel::acquireCredentials(PCCERT_CONTEXT certificate) {
    std::lock_guard<std::mutex> lock(credentialsLock_);
    return acquireLocked(certificate);
}

uint32_t CorvaneSslContextSchannel::ensureCredentials(RcString* errorText) {
    std::lock_guard<std::mutex> lock(credentialsLock_);
    // The check runs under the lock. When several handshakes arrive together, only the first one
    // acquires; the others find hasCredentials_ already true.
    if (hasCredentials_) return 0;
    uint32_t r = acquireLocked(nullptr);
    if (r != 0 && errorText) *errorText = errorText_;
    return r;
}

uint32_t CorvaneSslContextSchannel::acquireLocked(PCCERT_CONTEXT certificate) {
    if (certificate && certificate->pCertInfo) {
        int64_t now = int64_t(std::time(nullptr));
        int64_t from = fileTimeSeconds(certificate->pCertInfo->NotBefore);
        int64_t until = fileTimeSeconds(certificate->pCertInfo->NotAfter);
        // For a certificate that ends 10 days from now, now + 1296000 > until holds, so the 15-day
        // warning text is set and the acquisition still goes on.
        if (now < from || now > until)
            errorText_ = "Certificado está expirado ou ainda não é válido";
        else if (now + kWarnAhead > until)
            errorText_ = "Certificado irá expirar em menos de 15 dias";
    }
    PSecurityFunctionTableA sf = securityInterface();
    if (!sf) {
        errorText_.format("Erro %x retornado por AcquireCredentialsHandle",
                          unsigned(tlsstatus::kInternalError));
        return tlsstatus::kInternalError;
    }
    // Old credentials are freed before the new attempt. A failed attempt therefore leaves the
    // context with none, and a later ensureCredentials tries again.
    freeCredentials();

    // The extra algorithm joins a copy of the table, so that acquiring again does not
    // add it twice.
    ALG_ID algs[kMaxAlgorithms + 1];
    // The copy has room for all 20 table entries plus the extra algorithm.
    DWORD count = 0;
    for (int i = 0; i < algorithmCount_; ++i) algs[count++] = algorithms_[i];
    if (extraAlgorithm_) algs[count++] = extraAlgorithm_;

    SCHANNEL_CRED cred;
    ZeroMemory(&cred, sizeof cred);
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    PCCERT_CONTEXT certs[1] = {certificate};
    if (certificate) {
        cred.cCreds = 1;
        cred.paCred = certs;
    }
    cred.cSupportedAlgs = count;
    // With a count of zero no table is passed, and Schannel chooses the algorithms itself.
    cred.palgSupportedAlgs = count ? algs : nullptr;
    // Servers keep dwFlags at zero; only clients get kClientCredentialFlags.
    if (!server_) cred.dwFlags = kClientCredentialFlags;

    TimeStamp expiry;
    SECURITY_STATUS st = sf->AcquireCredentialsHandleA(
        nullptr, const_cast<char*>(UNISP_NAME_A),
        server_ ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr,
        &credentials_, &expiry);
    if (st != SEC_E_OK) {
        // The handle goes back to invalid, and hasCredentials_ is still false from
        // freeCredentials.
        SecInvalidateHandle(&credentials_);
        errorText_.format("Erro %x retornado por AcquireCredentialsHandle", unsigned(st));
        return uint32_t(st);
    }
    hasCredentials_ = true;
    return 0;
}
