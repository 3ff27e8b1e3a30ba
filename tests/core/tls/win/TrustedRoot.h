// Test certificates as CryptoAPI objects, and a chain engine that trusts exactly the test
// CA (installed as the engine verification uses, for the life of the object).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/tls/win/ChainVerify.h"
#include "core/tls/win/CorvaneCertificate.h"
#include "support/win/NativeCommand.h"

namespace tlstest {

inline std::string readTestFile(const std::string& unixPath) {
    std::ifstream in(testsupport::windowsPathOf(unixPath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string testCertPath(const char* name) { return std::string(CV_TLS_CERTS) + "/" + name; }

// A certificate object made from a PEM file of the test certificates.
inline std::unique_ptr<CorvaneCertificateSchannel> loadTestCertificate(const char* name) {
    auto c = std::make_unique<CorvaneCertificateSchannel>();
    std::string pem = readTestFile(testCertPath(name));
    if (pem.empty() || !c->fromBase64(pem.c_str())) return nullptr;
    return c;
}

class TrustedRoot {
public:
    explicit TrustedRoot(const char* caName = "ca.pem") {
        store_ = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        auto ca = loadTestCertificate(caName);
        if (store_ && ca)
            ::CertAddCertificateContextToStore(store_, ca->context(), CERT_STORE_ADD_ALWAYS, nullptr);
        CERT_CHAIN_ENGINE_CONFIG cfg;
        ZeroMemory(&cfg, sizeof cfg);
        cfg.cbSize = sizeof cfg;
        cfg.hExclusiveRoot = store_;
        ok_ = store_ && ca && ::CertCreateCertificateChainEngine(&cfg, &engine_);
        if (ok_) override_ = new ChainEngineOverride(engine_);
    }
    ~TrustedRoot() {
        delete override_;
        if (engine_) ::CertFreeCertificateChainEngine(engine_);
        if (store_) ::CertCloseStore(store_, 0);
    }
    bool ok() const { return ok_; }

private:
    HCERTSTORE store_ = nullptr;
    HCERTCHAINENGINE engine_ = nullptr;
    ChainEngineOverride* override_ = nullptr;
    bool ok_ = false;
};

}  // namespace tlstest
