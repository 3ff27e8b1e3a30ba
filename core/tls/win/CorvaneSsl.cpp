/*
 * Implements the Schannel TLS provider as one instance for the whole process. It makes contexts,
 * walks a "MY" store through a cursor, verifies certificate chains, and deletes or imports
 * certificates in the machine stores. A store walk is openStore, then repeated nextCertificate
 * calls, then closeStore; the cursor holds the open store and the certificate reached so far.
 * Deletion and import open only "MY" or "ROOT" of the local machine, and they close every store
 * they opened before returning.
 */
#include "core/tls/win/CorvaneSsl.h"

#include <cstring>

#include "core/tls/CertErrors.h"
#include "core/tls/win/ChainVerify.h"
#include "core/tls/win/CorvaneCertificate.h"
#include "core/tls/win/CorvaneSslContext.h"
#include "core/tls/win/SecurityInterface.h"

namespace {

// "MY" or "ROOT" of the local machine; null for any other name or when it cannot be
// opened.
HCERTSTORE openMachineStore(const char* storeName) {
    // Any other name, or null, opens nothing, so deleteCertificate and importCertificate cannot
    // reach other stores.
    if (!storeName || (std::strcmp(storeName, "MY") != 0 && std::strcmp(storeName, "ROOT") != 0))
        return nullptr;
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                           storeName);
}

}  // namespace

// A function-local static is made on the first call, and C++ constructs it only once even when
// threads call at the same time. initialise is not called here.
CorvaneSslSchannel& tlsProvider() {
    static CorvaneSslSchannel provider;
    return provider;
}

bool CorvaneSslSchannel::initialise() { return securityInterface() != nullptr; }

CorvaneSslContext* CorvaneSslSchannel::newContext(bool server) {
    return CorvaneSslContextSchannel::create(server);
}

CertStoreCursor* CorvaneSslSchannel::openStore(bool machine) {
    HCERTSTORE store = ::CertOpenStore(
        CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0,
        machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    if (!store) return nullptr;
    // The cursor owns the store handle from here on; closeStore closes the store and deletes the
    // cursor.
    auto* cursor = new CertStoreCursor;
    cursor->store = store;
    return cursor;
}

bool CorvaneSslSchannel::nextCertificate(CertStoreCursor* cursor, CertificateDetails& details) {
    if (!cursor || !cursor->store) return false;
    for (;;) {
        // The walk frees the previous certificate as it moves on.
        cursor->current = ::CertEnumCertificatesInStore(cursor->store, cursor->current);
        // At the end of the store the walk has already freed the last certificate and returns
        // null. current is then null, so closeStore has no certificate left to free.
        if (!cursor->current) return false;
        if (fillDetails(cursor->current, details)) return true;
    }
}

void CorvaneSslSchannel::closeStore(CertStoreCursor* cursor) {
    if (!cursor) return;
    // This frees the certificate reached when a caller stops the walk before the end.
    if (cursor->current) ::CertFreeCertificateContext(cursor->current);
    // The force flag closes the store even while contexts taken from it are still open.
    if (cursor->store) ::CertCloseStore(cursor->store, CERT_CLOSE_STORE_FORCE_FLAG);
    delete cursor;
}

uint32_t CorvaneSslSchannel::verifyCertificate(CorvaneCertificate* certificate,
                                               const char* serverName, RcString& errorText) {
    // A null certificate is reported the same way as one that cannot be parsed.
    if (!certificate) return certerror::kMalformed;
    std::unique_ptr<CorvaneCertificateSchannel> converted;
    auto* schannel = dynamic_cast<CorvaneCertificateSchannel*>(certificate);
    // A certificate from another implementation is read back as DER and parsed into a temporary
    // Schannel certificate. converted owns that temporary until the function returns.
    if (!schannel) {
        RcString raw;
        converted = std::make_unique<CorvaneCertificateSchannel>();
        if (!certificate->rawData(raw) || !converted->fromDer(raw.c_str(), raw.length()))
            return certerror::kMalformed;
        schannel = converted.get();
    }
    // A Schannel certificate object that never received a context is also treated as malformed.
    if (!schannel->context()) return certerror::kMalformed;
    return verifyChain(schannel->context(), serverName, serverName ? 0 : 0x1000, errorText);
}

bool deleteCertificateFromStore(HCERTSTORE store, const char* name) {
    if (!store || !name) return false;
    PCCERT_CONTEXT c = nullptr;
    while ((c = ::CertEnumCertificatesInStore(store, c)) != nullptr) {
        char subject[512] = {};
        // A result of 1 is only the terminating null, meaning the certificate has no display name.
        // Longer names are cut to the 512-byte buffer.
        if (::CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject,
                                 sizeof subject) <= 1)
            continue;
        // Only the subject decides: a CA's name must not select the leaves it issued.
        if (std::strcmp(subject, name) != 0) continue;
        // Deleting frees the context it is given; the walk ends here.
        bool deleted = ::CertDeleteCertificateFromStore(::CertDuplicateCertificateContext(c)) != FALSE;
        ::CertFreeCertificateContext(c);
        return deleted;
    }
    return false;
}

void CorvaneSslSchannel::deleteCertificate(const char* name, const char* storeName) {
    // A null name deletes nothing and does not even open the store.
    if (!name) return;
    HCERTSTORE store = openMachineStore(storeName);
    if (!store) return;
    deleteCertificateFromStore(store, name);
    ::CertCloseStore(store, 0);
}

bool CorvaneSslSchannel::importCertificate(const char* file, const char* storeName,
                                           RcString& errorText) {
    HCERTSTORE fileStore =
        file ? ::CertOpenStore(CERT_STORE_PROV_FILENAME_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                               CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, file)
             : nullptr;
    if (!fileStore) {
        // A null path also ends up here, and the message shows an empty file name.
        errorText.format("Erro abrindo o arquivo %s", file ? file : "");
        return false;
    }
    HCERTSTORE target = openMachineStore(storeName);
    if (!target) {
        errorText = "Erro abrindo a store";
        ::CertCloseStore(fileStore, 0);
        return false;
    }
    // The add uses CERT_STORE_ADD_REPLACE_EXISTING, so a matching certificate already in the
    // target store is replaced instead of making the add fail.
    bool added = false;
    // CERT_FIND_ANY with no previous context gives the first certificate of the file store; any
    // later certificates in the file are never looked at.
    PCCERT_CONTEXT c = ::CertFindCertificateInStore(fileStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                    0, CERT_FIND_ANY, nullptr, nullptr);
    if (!c) {
        errorText = "Erro em CertFindCertificateInStore";
    } else if (!::CertAddCertificateContextToStore(target, c, CERT_STORE_ADD_REPLACE_EXISTING,
                                                   nullptr)) {
        // GetLastError is read straight after the failed add, before any other call can overwrite
        // it.
        errorText.format("Erro %d em CertAddCertificateContextToStore", int(::GetLastError()));
    } else {
        added = true;
    }
    // The found context is freed before its store is closed, on the success path and the failure
    // path alike.
    if (c) ::CertFreeCertificateContext(c);
    ::CertCloseStore(target, 0);
    ::CertCloseStore(fileStore, 0);
    return added;
}
