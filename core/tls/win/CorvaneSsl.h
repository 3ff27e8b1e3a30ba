// CorvaneSsl: the TLS provider of the service. It makes TLS contexts, walks and edits the
// Windows certificate stores and verifies certificate chains. CorvaneSslSchannel works
// through CryptoAPI and Schannel; one instance serves the whole process.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <memory>

#include "core/text/RcString.h"
#include "core/tls/CertificateDetails.h"

class CorvaneCertificate;
class CorvaneSslContext;

// A walk over one certificate store; belongs to one caller.
struct CertStoreCursor {
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT current = nullptr;
};

class CorvaneSsl {
public:
    virtual ~CorvaneSsl() = default;
    // A new context (one reference, the caller's) for the server or the client side.
    virtual CorvaneSslContext* newContext(bool server) = 0;
    // The "MY" store of the local machine or of the current user; null when it cannot be
    // opened.
    virtual CertStoreCursor* openStore(bool machine) = 0;
    // Moves to the next certificate and fills its details (certificates whose details
    // cannot be filled are skipped); false at the end of the store.
    virtual bool nextCertificate(CertStoreCursor* cursor, CertificateDetails& details) = 0;
    virtual void closeStore(CertStoreCursor* cursor) = 0;
    // 0 when the certificate verifies as a server certificate (for `serverName` when
    // given), else the error code with the error text set.
    virtual uint32_t verifyCertificate(CorvaneCertificate* certificate, const char* serverName,
                                       RcString& errorText) = 0;
    // Deletes the first certificate of the machine store "MY" or "ROOT" whose subject's
    // display name is `name`; other store names delete nothing.
    virtual void deleteCertificate(const char* name, const char* storeName) {}
    // Adds the first certificate of a file to the machine store "MY" or "ROOT".
    virtual bool importCertificate(const char* file, const char* storeName, RcString& errorText) {
        errorText = "Not Implemented";
        return false;
    }
};

class CorvaneSslSchannel : public CorvaneSsl {
public:
    // Binds the security function table; false when TLS is unusable.
    bool initialise();

    CorvaneSslContext* newContext(bool server) override;
    CertStoreCursor* openStore(bool machine) override;
    bool nextCertificate(CertStoreCursor* cursor, CertificateDetails& details) override;
    void closeStore(CertStoreCursor* cursor) override;
    uint32_t verifyCertificate(CorvaneCertificate* certificate, const char* serverName,
                               RcString& errorText) override;
    void deleteCertificate(const char* name, const char* storeName) override;
    bool importCertificate(const char* file, const char* storeName, RcString& errorText) override;
};

// Deletes the first certificate of `store` whose subject's display name is `name` (the
// issuer's name is never matched); true when one was deleted.
bool deleteCertificateFromStore(HCERTSTORE store, const char* name);

// The process's TLS provider (made on first use).
CorvaneSslSchannel& tlsProvider();
