// CorvaneCertificate: one certificate; CorvaneCertificateSchannel holds it as a CryptoAPI
// certificate context. fillDetails describes a certificate context.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include "core/text/RcString.h"
#include "core/tls/CertificateDetails.h"

class CorvaneCertificate {
public:
    virtual ~CorvaneCertificate() = default;
    // Replaces `out` with the certificate in PEM form; true when it was written.
    virtual bool exportPem(RcString& out) = 0;
    // Makes the certificate from DER bytes / from base64 text (PEM or bare).
    virtual bool fromDer(const void* data, int length) = 0;
    virtual bool fromBase64(const char* text) = 0;
    // Appends the encoded bytes to `out`; false without a certificate.
    virtual bool rawData(RcString& out) = 0;
    // The details (chain valid when the chain verifies for the subject's name), or null.
    virtual std::unique_ptr<CertificateDetails> details() = 0;

protected:
    RcString text_;
};

class CorvaneCertificateSchannel : public CorvaneCertificate {
public:
    CorvaneCertificateSchannel() = default;
    // Takes over a reference to `context` (freed with the object).
    explicit CorvaneCertificateSchannel(PCCERT_CONTEXT context) : context_(context) {}
    ~CorvaneCertificateSchannel() override;
    CorvaneCertificateSchannel(const CorvaneCertificateSchannel&) = delete;
    CorvaneCertificateSchannel& operator=(const CorvaneCertificateSchannel&) = delete;

    bool exportPem(RcString& out) override;
    bool fromDer(const void* data, int length) override;
    bool fromBase64(const char* text) override;
    bool rawData(RcString& out) override;
    std::unique_ptr<CertificateDetails> details() override;

    PCCERT_CONTEXT context() const { return context_; }
    // Gives the context away (the object forgets it).
    PCCERT_CONTEXT release();

private:
    void reset(PCCERT_CONTEXT context);
    PCCERT_CONTEXT context_ = nullptr;
};

// Fills the details of a certificate context; false when a name or extension cannot be
// read. The chain-valid field, when set by the caller, is cleared when the certificate is
// not valid now.
bool fillDetails(PCCERT_CONTEXT certificate, CertificateDetails& details);
