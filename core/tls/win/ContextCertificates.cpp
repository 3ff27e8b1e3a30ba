// The certificate operations of the Schannel context: a certificate from the "MY" store
// (by subject or by hash), from a PFX file or blob, from PEM files, or an existing
// certificate object; each ends by acquiring the credentials with it.
#include <cstring>
#include <vector>

#include "core/text/HexDigit.h"
#include "core/tls/win/CorvaneCertificate.h"
#include "core/tls/win/CorvaneSslContext.h"

namespace {

// Encoding types accepted by both the store searches and the certificate creation below.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The personal ("MY") system store of the local machine or of the current user, opened by name as
// ANSI text; null on failure.
HCERTSTORE openMyStore(bool machine) {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                           machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER,
                           "MY");
}

// The bytes of a PEM (or bare base64) text.
bool decodeBase64Text(const RcString& text, std::vector<BYTE>& out) {
    // The first call measures the decoded size, the second decodes; a size of 0 counts as failure.
    // CRYPT_STRING_BASE64HEADER accepts text framed by "-----BEGIN ...-----" lines.
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.c_str(), DWORD(text.length()), CRYPT_STRING_BASE64HEADER,
                                nullptr, &size, nullptr, nullptr) ||
        size == 0)
        return false;
    out.resize(size);
    if (!::CryptStringToBinaryA(text.c_str(), DWORD(text.length()), CRYPT_STRING_BASE64HEADER,
                                out.data(), &size, nullptr, nullptr))
        return false;
    // The second call reports the bytes actually written, which can be fewer than the measured
    // size.
    out.resize(size);
    return true;
}

}  // namespace

// Takes ownership of `certificate` and frees the previous one. The new context is kept even when
// acquiring credentials fails, so a later call or the destructor still frees it.
bool CorvaneSslContextSchannel::useCertificateContext(PCCERT_CONTEXT certificate) {
    if (certificate_) ::CertFreeCertificateContext(certificate_);
    certificate_ = certificate;
    return acquireCredentials(certificate_) == 0;
}

// An empty or null subject is refused before any store is opened.
bool CorvaneSslContextSchannel::findBySubject(const char* name, bool machine) {
    if (!name || !*name) {
        errorText_ = "Server name not supplied";
        return false;
    }
    HCERTSTORE store = openMyStore(machine);
    if (!store) {
        errorText_.format("Erro %d retornado por CertOpenStore", int(::GetLastError()));
        return false;
    }
    // CERT_FIND_SUBJECT_STR_A matches any certificate whose subject contains `name`, and the first
    // match is taken.
    PCCERT_CONTEXT c = ::CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_STR_A,
                                                    name, nullptr);
    if (!c) {
        errorText_.format("Certificado de '%s' não encontrado (Erro 0x%x em CertFindCertificateInStore)",
                          name, unsigned(::GetLastError()));
        ::CertCloseStore(store, 0);
        return false;
    }
    ::CertCloseStore(store, 0);
    return useCertificateContext(c);
}

bool CorvaneSslContextSchannel::findByHash(const char* hashText, bool machine) {
    const size_t n = hashText ? std::strlen(hashText) : 0;
    // Only 40 or 32 hexadecimal digits pass; any other length, or a non-hex character, is reported
    // as an unknown hash algorithm.
    bool hex = n == 40 || n == 32;
    for (size_t i = 0; hex && i < n; ++i) hex = hexDigitValue(hashText[i]) >= 0;
    if (!hex) {
        errorText_ = "Unknown hash algorithm";
        return false;
    }
    BYTE hash[20];
    // Each pair of digits becomes one byte: "0A" gives 0*16+10 = 10. At most 20 bytes are written,
    // which fits the array.
    for (size_t i = 0; i < n / 2; ++i)
        hash[i] = BYTE(hexDigitValue(hashText[2 * i]) * 16 + hexDigitValue(hashText[2 * i + 1]));
    HCERTSTORE store = openMyStore(machine);
    if (!store) {
        errorText_.format("Erro %d retornado por CertOpenStore", int(::GetLastError()));
        return false;
    }
    // A 32-digit text is searched as a SHA-1 hash too (it finds nothing).
    CRYPT_HASH_BLOB blob = {DWORD(n / 2), hash};
    PCCERT_CONTEXT c =
        ::CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    ::CertCloseStore(store, 0);
    if (!c) {
        errorText_.format(
            "Certificado com hash '%s' não encontrado (Erro 0x%x em CertFindCertificateInStore)",
            hashText, unsigned(::GetLastError()));
        return false;
    }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD spec = 0;
    BOOL mustFree = FALSE;
    // CRYPT_ACQUIRE_SILENT_FLAG makes this fail instead of showing any UI. A certificate without a
    // private key usable from here is refused before the credentials are touched.
    if (!::CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &key, &spec,
                                             &mustFree)) {
        errorText_.format("Error reading Key from certificate [err = 0x%x]",
                          unsigned(::GetLastError()));
        ::CertFreeCertificateContext(c);
        return false;
    }
    // Without the flag that allows them, no CNG key handle comes back.
    if (mustFree) ::CryptReleaseContext(key, 0);
    return useCertificateContext(c);
}

bool CorvaneSslContextSchannel::loadCertificateFile(const char* path) {
    RcString data;
    if (!path || !data.readFile(path)) {
        errorText_.format("Cannot open file %s", path ? path : "");
        return false;
    }
    // A file is tried with the null password only, because noRetry is true.
    return importPfx(data.c_str(), data.length(), true);
}

bool CorvaneSslContextSchannel::importPfx(const void* data, int length, bool noRetry) {
    CRYPT_DATA_BLOB blob = {DWORD(length > 0 ? length : 0),
                            static_cast<BYTE*>(const_cast<void*>(data))};
    // Imported keys are exportable and go into the machine key set.
    const DWORD flags = CRYPT_EXPORTABLE | CRYPT_MACHINE_KEYSET;
    HCERTSTORE store = data && length > 0 ? ::PFXImportCertStore(&blob, nullptr, flags) : nullptr;
    // The second attempt uses the empty password, which differs from a null one; it is skipped
    // when noRetry is set or when there is no data.
    if (!store && !noRetry && data && length > 0) store = ::PFXImportCertStore(&blob, L"", flags);
    if (!store) {
        errorText_.format("Erro %d retornado por CertOpenStore", int(::GetLastError()));
        return false;
    }
    PCCERT_CONTEXT c =
        ::CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_ANY, nullptr, nullptr);
    if (!c) {
        errorText_.format("Certificado não encontrado (Erro 0x%x em CertFindCertificateInStore)",
                          unsigned(::GetLastError()));
        ::CertCloseStore(store, 0);
        return false;
    }
    ::CertCloseStore(store, 0);
    return useCertificateContext(c);
}

bool CorvaneSslContextSchannel::loadPem(const char* certificateFile, const char* keyFile) {
    RcString certText, keyText;
    // Both files are read before anything is decoded, so a missing key file leaves no certificate
    // context to free.
    if (!certificateFile || !certText.readFile(certificateFile)) {
        errorText_.format("Cannot open file %s", certificateFile ? certificateFile : "");
        return false;
    }
    if (!keyFile || !keyText.readFile(keyFile)) {
        errorText_.format("Cannot open file %s", keyFile ? keyFile : "");
        return false;
    }
    std::vector<BYTE> certDer, keyDer;
    if (!decodeBase64Text(certText, certDer) || !decodeBase64Text(keyText, keyDer)) {
        errorText_.format("CryptStringToBinary failed. Err: %x", unsigned(::GetLastError()));
        return false;
    }
    // The certificate is created from the decoded DER bytes; the context owns its own copy of
    // them.
    PCCERT_CONTEXT c = ::CertCreateCertificateContext(kEncoding, certDer.data(), DWORD(certDer.size()));
    if (!c) {
        errorText_.format("Failed to Create Certificate Context. Error 0x%.8x",
                          unsigned(::GetLastError()));
        return false;
    }
    BYTE* keyBlob = nullptr;
    DWORD keyBlobSize = 0;
    // The key text must hold an RSA private key in PKCS#1 form; decoding gives a CryptoAPI
    // private-key blob allocated by the call, to be freed with LocalFree.
    if (!::CryptDecodeObjectEx(kEncoding, PKCS_RSA_PRIVATE_KEY, keyDer.data(), DWORD(keyDer.size()),
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &keyBlob, &keyBlobSize)) {
        errorText_.format("Failed to parse private key. Error 0x%.8X", unsigned(::GetLastError()));
        ::CertFreeCertificateContext(c);
        return false;
    }
    // A verify-only context takes no container name; the key's provider information below
    // still names the container.
    HCRYPTPROV provider = 0;
    // The RSA full provider is needed so that the blob decoded above can be imported into it.
    if (!::CryptAcquireContextA(&provider, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT)) {
        errorText_.format("CryptAcquireContext failed with error 0x%.8X", unsigned(::GetLastError()));
        ::LocalFree(keyBlob);
        ::CertFreeCertificateContext(c);
        return false;
    }
    HCRYPTKEY key = 0;
    BOOL imported = ::CryptImportKey(provider, keyBlob, keyBlobSize, 0, 0, &key);
    // The error is saved before zeroing and freeing the blob, which could change the last error.
    DWORD importError = ::GetLastError();
    ::SecureZeroMemory(keyBlob, keyBlobSize);
    ::LocalFree(keyBlob);
    if (!imported) {
        errorText_.format("CryptImportKey for private key failed with error 0x%.8X",
                          unsigned(importError));
        ::CryptReleaseContext(provider, 0);
        ::CertFreeCertificateContext(c);
        return false;
    }
    ::CryptDestroyKey(key);

    // The provider information names the container, provider type and key exchange key spec under
    // which the key is looked up for this certificate.
    CRYPT_KEY_PROV_INFO info;
    ZeroMemory(&info, sizeof info);
    info.pwszContainerName = const_cast<wchar_t*>(L"uhqgi");
    info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_KEYEXCHANGE;
    CERT_KEY_CONTEXT keyContext;
    ZeroMemory(&keyContext, sizeof keyContext);
    keyContext.cbSize = sizeof keyContext;
    keyContext.hCryptProv = provider;   // released with the certificate's property
    keyContext.dwKeySpec = AT_KEYEXCHANGE;
    // The key context property hands the open provider to the certificate. On failure the provider
    // is released here, because the certificate never took it.
    if (!::CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) ||
        !::CertSetCertificateContextProperty(c, CERT_KEY_CONTEXT_PROP_ID, 0, &keyContext)) {
        errorText_.format("Error associating Key to certificate [err = %d]", int(::GetLastError()));
        ::CryptReleaseContext(provider, 0);
        ::CertFreeCertificateContext(c);
        return false;
    }
    return useCertificateContext(c);
}

// Only certificates of this provider can be used; any other kind, or one without a context, is
// refused and remains the caller's.
bool CorvaneSslContextSchannel::useCertificate(CorvaneCertificate* certificate) {
    auto* schannel = dynamic_cast<CorvaneCertificateSchannel*>(certificate);
    if (!schannel || !schannel->context()) {
        errorText_ = "Cannot convert source certificate";
        return false;
    }
    // The context is duplicated, so this context holds its own reference. The caller's object is
    // deleted only on success; on failure the caller still owns it.
    if (!useCertificateContext(::CertDuplicateCertificateContext(schannel->context()))) return false;
    delete certificate;
    return true;
}
