#include "tray/setup/win/RootCertificate.h"

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

const char* const kMakerCaName = "vpnca.corvane.local";

namespace {

struct StoreCloser {
    void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using UniqueStore = std::unique_ptr<void, StoreCloser>;

struct CertificateFreer {
    void operator()(const CERT_CONTEXT* c) const { ::CertFreeCertificateContext(c); }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

UniqueStore openMachineRoot() {
    return UniqueStore(::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT"));
}

// Display name cut to 127 characters.
void displayName(const CERT_CONTEXT* certificate, DWORD flags, char (&name)[128]) {
    name[0] = '\0';
    // On failure the name is left empty. Forcing the last byte to NUL caps the name at 127
    // characters.
    if (::CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, sizeof name) == 0)
        name[0] = '\0';
    name[sizeof name - 1] = '\0';
}

std::atomic<bool> g_makerCertificatesRemoved{false};
std::atomic<CertificateDeletion> g_deletion{nullptr};

bool deleteCertificate(const CERT_CONTEXT* certificate) {
    if (CertificateDeletion deletion = g_deletion.load()) return deletion(certificate);
    return ::CertDeleteCertificateFromStore(certificate) != FALSE;
}

}  // namespace

void setCertificateDeletionForTests(CertificateDeletion deletion) { g_deletion.store(deletion); }

int removeMakerCertificates() {
    UniqueStore root = openMachineRoot();
    if (!root) return 0;
    int deleted = 0;
    const CERT_CONTEXT* current = nullptr;
    // The cap ends the loop even when a store reports a deletion but the certificate stays, and
    // each restart finds it again.
    while (deleted < kMaxMakerCertificateDeletions &&
           (current = ::CertEnumCertificatesInStore(root.get(), current)) != nullptr) {
        char subject[128], issuer[128];
        displayName(current, 0, subject);
        displayName(current, CERT_NAME_ISSUER_FLAG, issuer);
        // A certificate that matches neither name is skipped, and the next enumeration call frees
        // it.
        if (std::strcmp(subject, kMakerCaName) != 0 && std::strcmp(issuer, kMakerCaName) != 0) continue;
        std::printf("Apagando certificado %s emitido por %s\n", subject, issuer);
        std::fflush(stdout);
        // The deletion frees the context it is given, refused or not: it gets a copy, so
        // that a refusal can go on from this certificate.
        const CERT_CONTEXT* copy = ::CertDuplicateCertificateContext(current);
        if (copy && deleteCertificate(copy)) {
            ++deleted;
            ::CertFreeCertificateContext(current);
            // The store changed under the walk, so enumeration restarts instead of going on from a
            // context that was freed.
            current = nullptr;   // from the first certificate again
        }
    }
    // current is non-null only when the cap stopped the loop; a finished enumeration leaves it
    // null.
    if (current) ::CertFreeCertificateContext(current);
    return deleted;
}

bool installRootCertificate(RcString& message, const char* fileName) {
    // exchange returns the old value, so only the first call in the process removes certificates;
    // later calls go straight to the install.
    if (!g_makerCertificatesRemoved.exchange(true)) (void)removeMakerCertificates();

    RcString path;
    // The path is relative to the current directory, and a null fileName gives "certs\".
    path.format("certs\\%s", fileName ? fileName : "");
    UniqueStore file(::CertOpenStore(CERT_STORE_PROV_FILENAME_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, path.c_str()));
    if (!file) {
        message.format("Erro %d abrindo arquivo com certificado da Root CA", static_cast<int>(::GetLastError()));
        return false;
    }
    UniqueStore root = openMachineRoot();
    if (!root) {
        message.format("Erro %d abrindo o armazenamento de certificados", static_cast<int>(::GetLastError()));
        return false;
    }
    // Only the file's first certificate is used; the wrapper frees it on every return.
    UniqueCertificate certificate(::CertEnumCertificatesInStore(file.get(), nullptr));
    if (!certificate) {
        message.format("Arquivo de certificado está vazio (erro %d)", static_cast<int>(::GetLastError()));
        return false;
    }
    // Adding with replace means a second setup overwrites the copy already in the store instead of
    // failing.
    if (!::CertAddCertificateContextToStore(root.get(), certificate.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        message.format("Erro %d adicionando certificado raiz", static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}
