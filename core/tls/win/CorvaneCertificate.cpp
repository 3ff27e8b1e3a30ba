/*
 * Owns one certificate context, which comes from DER or base64 text and is kept until reset or
 * release. Raw bytes and PEM text come straight from its encoding. details() first verifies the
 * chain with the certificate's own subject common name as the server name. It then fills the
 * remaining fields from the certificate's fields, extensions and properties. fillDetails reads
 * chainValid as set beforehand and only ever turns it off when the current time lies outside the
 * validity period.
 */
#include "core/tls/win/CorvaneCertificate.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/codec/Md5.h"
#include "core/tls/win/ChainVerify.h"

namespace {

// FILETIME splits its 64-bit count into two 32-bit halves; they are joined high half first before
// conversion.
int64_t fileTimeSeconds(const FILETIME& ft) {
    return fileTimeToUnixSeconds((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// ANSI text of a wide string.
RcString narrow(const wchar_t* w) {
    RcString t;
    if (!w) return t;
    int n = ::WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    // A result of 1 is only the terminating null, so an empty wide string gives an empty text as
    // well.
    if (n <= 1) return t;
    std::vector<char> buf(static_cast<size_t>(n));
    if (::WideCharToMultiByte(CP_ACP, 0, w, -1, buf.data(), n, nullptr, nullptr) <= 0) return t;
    return RcString(buf.data());
}

bool nameText(const CERT_NAME_BLOB* name, RcString& out) {
    // Two calls: the first returns the needed length including the null, the second writes the
    // name in X.500 form.
    DWORD n = ::CertNameToStrA(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(name),
                               CERT_X500_NAME_STR, nullptr, 0);
    if (n == 0) return false;
    std::vector<char> buf(n);
    if (::CertNameToStrA(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(name), CERT_X500_NAME_STR,
                         buf.data(), n) == 0)
        return false;
    out = buf.data();
    return true;
}

RcString commonName(PCCERT_CONTEXT c, DWORD flags) {
    char buf[512] = {};
    // The common name of the subject, or of the issuer with CERT_NAME_ISSUER_FLAG. The count
    // includes the null, so 1 or less means no name; longer names are cut to fit 512 bytes.
    DWORD n = ::CertGetNameStringA(c, CERT_NAME_ATTR_TYPE, flags,
                                   const_cast<char*>(szOID_COMMON_NAME), buf, sizeof buf);
    return n > 1 ? RcString(buf) : RcString();
}

// Decodes an extension, when present. Null result and true when absent; false when its
// decoding fails (the system error is printed).
template <typename T>
bool decodeExtension(PCCERT_CONTEXT c, const char* oid, LPCSTR type, T** out) {
    *out = nullptr;
    PCERT_EXTENSION ext =
        ::CertFindExtension(oid, c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
    // An absent extension is not an error: the caller sees a null result and leaves its field
    // empty.
    if (!ext) return true;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, type, ext->Value.pbData, ext->Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, out, &size)) {
        std::printf("%x\n", unsigned(::GetLastError()));
        *out = nullptr;
        return false;
    }
    return true;
}

void appendJoined(RcString& t, const RcString& item) {
    // Empty items are skipped, so no doubled or leading commas appear.
    if (item.isEmpty()) return;
    if (!t.isEmpty()) t.append(",");
    t += item;
}

}  // namespace

// Returns false at the first name or extension that cannot be read, leaving `d` partly filled.
bool fillDetails(PCCERT_CONTEXT c, CertificateDetails& d) {
    if (!c || !c->pCertInfo) return false;
    const CERT_INFO* info = c->pCertInfo;
    d.keyBits = int32_t(::CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                 const_cast<CERT_PUBLIC_KEY_INFO*>(&info->SubjectPublicKeyInfo)));
    if (!nameText(&info->Subject, d.subject)) return false;
    d.subjectCN = commonName(c, 0);
    d.issuerCN = commonName(c, CERT_NAME_ISSUER_FLAG);

    CERT_ALT_NAME_INFO* alt = nullptr;
    if (!decodeExtension(c, szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME, &alt)) return false;
    d.alternativeNames = RcString();
    if (alt) {
        // Only DNS names are collected, joined by commas; other kinds of alternative name are
        // ignored.
        for (DWORD i = 0; i < alt->cAltEntry; ++i)
            if (alt->rgAltEntry[i].dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
                appendJoined(d.alternativeNames, narrow(alt->rgAltEntry[i].pwszDNSName));
        ::LocalFree(alt);
    }
    CRL_DIST_POINTS_INFO* crl = nullptr;
    if (!decodeExtension(c, szOID_CRL_DIST_POINTS, X509_CRL_DIST_POINTS, &crl)) return false;
    d.crlPoints.clear();
    if (crl) {
        for (DWORD i = 0; i < crl->cDistPoint; ++i) {
            const CRL_DIST_POINT_NAME& n = crl->rgDistPoint[i].DistPointName;
            // Of each distribution point only a full name whose first entry is a URL counts.
            if (n.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME && n.FullName.cAltEntry > 0 &&
                n.FullName.rgAltEntry[0].dwAltNameChoice == CERT_ALT_NAME_URL)
                d.crlPoints.add(narrow(n.FullName.rgAltEntry[0].pwszURL));
        }
        ::LocalFree(crl);
    }
    CERT_AUTHORITY_INFO_ACCESS* aia = nullptr;
    if (!decodeExtension(c, szOID_AUTHORITY_INFO_ACCESS, X509_AUTHORITY_INFO_ACCESS, &aia))
        return false;
    d.ocspPoints.clear();
    if (aia) {
        for (DWORD i = 0; i < aia->cAccDescr; ++i) {
            const CERT_ACCESS_DESCRIPTION& a = aia->rgAccDescr[i];
            // Only entries with this access method and a URL location are collected as OCSP
            // points.
            if (a.pszAccessMethod && std::strcmp(a.pszAccessMethod, "1.3.6.1.5.5.7.48.1") == 0 &&
                a.AccessLocation.dwAltNameChoice == CERT_ALT_NAME_URL)
                d.ocspPoints.add(narrow(a.AccessLocation.pwszURL));
        }
        ::LocalFree(aia);
    }

    unsigned char md5[16];
    // The digest covers the whole encoded certificate, as does the SHA-1 thumbprint below.
    md5Digest(c->pbCertEncoded, c->cbCertEncoded, md5);
    d.md5Fingerprint = hexText(md5, sizeof md5, true);
    d.version = int32_t(info->dwVersion);
    d.serial = serialText(info->SerialNumber.pbData, info->SerialNumber.cbData);
    d.validFrom = fileTimeSeconds(info->NotBefore);
    d.validUntil = fileTimeSeconds(info->NotAfter);
    const int64_t now = int64_t(std::time(nullptr));
    // Validity only downgrades: a chain already found invalid is never made valid here.
    if (d.chainValid && (now < d.validFrom || now > d.validUntil)) d.chainValid = false;
    d.signatureAlgorithm = oidText(info->SignatureAlgorithm.pszObjId, false);
    if (!nameText(&info->Issuer, d.issuer)) return false;

    BYTE usage[2] = {0, 0};
    // The two key-usage bytes are read; without the extension the text stays empty.
    d.keyUsage = ::CertGetIntendedKeyUsage(X509_ASN_ENCODING, const_cast<CERT_INFO*>(info), usage, 2)
                     ? keyUsageText(usage[0], usage[1])
                     : RcString();

    CERT_ENHKEY_USAGE* eku = nullptr;
    if (!decodeExtension(c, szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE, &eku)) return false;
    d.extendedKeyUsage = RcString();
    if (eku) {
        for (DWORD i = 0; i < eku->cUsageIdentifier; ++i)
            appendJoined(d.extendedKeyUsage, oidText(eku->rgpszUsageIdentifier[i], true));
        ::LocalFree(eku);
    }

    BYTE sha1[20];
    DWORD size = sizeof sha1;
    d.sha1Thumbprint = ::CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size)
                           ? hexText(sha1, size, true)
                           : RcString();
    DWORD keySize = 0;
    // Either property means a private key is linked, whether from a store, a PFX or attached by
    // PEM loading.
    const bool hasKey =
        ::CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &keySize) ||
        ::CertGetCertificateContextProperty(c, CERT_KEY_CONTEXT_PROP_ID, nullptr, &keySize);
    // The private-key flag is set or cleared, leaving all other flag bits as they were.
    d.flags = hasKey ? (d.flags | CertificateDetails::kHasPrivateKey)
                     : (d.flags & ~CertificateDetails::kHasPrivateKey);
    return true;
}

CorvaneCertificateSchannel::~CorvaneCertificateSchannel() {
    if (context_) std::printf("pcert=%x\n", unsigned(reinterpret_cast<uintptr_t>(context_)));
    // reset(nullptr) frees the context, if any.
    reset(nullptr);
}

// Frees the held context before taking the new one; passing the held context itself would free it.
void CorvaneCertificateSchannel::reset(PCCERT_CONTEXT context) {
    if (context_) ::CertFreeCertificateContext(context_);
    context_ = context;
}

// Ownership passes to the caller, who must free the context; this object then holds none.
PCCERT_CONTEXT CorvaneCertificateSchannel::release() {
    PCCERT_CONTEXT c = context_;
    context_ = nullptr;
    return c;
}

bool CorvaneCertificateSchannel::fromDer(const void* data, int length) {
    // Null data or a length of 0 or less fails without calling the system.
    PCCERT_CONTEXT c = length > 0 && data
                           ? ::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                            static_cast<const BYTE*>(data), DWORD(length))
                           : nullptr;
    if (!c) {
        std::printf("Failed to Create Certificate Context. Error 0x%.8x", unsigned(::GetLastError()));
        return false;
    }
    reset(c);
    return true;
}

bool CorvaneCertificateSchannel::fromBase64(const char* text) {
    DWORD size = 0;
    // A length of 0 tells the call that the text is null-terminated. CRYPT_STRING_BASE64_ANY
    // accepts text with or without PEM headers.
    if (!text || !::CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64_ANY, nullptr, &size, nullptr,
                                         nullptr) ||
        size == 0) {
        std::printf("CryptStringToBinary failed. Err: %x", unsigned(::GetLastError()));
        return false;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64_ANY, der.data(), &size, nullptr,
                                nullptr)) {
        std::printf("CryptStringToBinary failed. Err: %x", unsigned(::GetLastError()));
        return false;
    }
    // The size from the second call is the number of bytes actually decoded.
    return fromDer(der.data(), int(size));
}

bool CorvaneCertificateSchannel::rawData(RcString& out) {
    if (!context_) return false;
    // Appends to `out` instead of replacing it, unlike exportPem.
    out.append(reinterpret_cast<const char*>(context_->pbCertEncoded), int(context_->cbCertEncoded));
    return true;
}

bool CorvaneCertificateSchannel::exportPem(RcString& out) {
    if (!context_) return false;
    out = pemText(context_->pbCertEncoded, context_->cbCertEncoded);
    return true;
}

std::unique_ptr<CertificateDetails> CorvaneCertificateSchannel::details() {
    if (!context_) return nullptr;
    auto d = std::make_unique<CertificateDetails>();
    RcString error;
    RcString cn = commonName(context_, 0);
    // Flags 0 require revocation, a trusted root and a matching name. Without a common name, the
    // name check is skipped inside verifyChain. The chain error text is discarded here.
    d->chainValid = verifyChain(context_, cn.isEmpty() ? nullptr : cn.c_str(), 0, error) == 0;
    // A details record that cannot be filled completely is dropped and null returned.
    if (!fillDetails(context_, *d)) return nullptr;
    return d;
}
