#include "vpn/tunnel/win/TrustTestRoot.h"

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "core/tls/win/ChainVerify.h"
#include "support/TestFiles.h"

namespace testsupport {

struct TrustTestRoot::State {
    HCERTSTORE store = nullptr;
    HCERTCHAINENGINE engine = nullptr;
    std::unique_ptr<ChainEngineOverride> override;
};

TrustTestRoot::TrustTestRoot() : state_(std::make_unique<State>()) {
    const std::string pem = readFile(windowsPath(std::string(CV_SOURCE_DIR) + "/tests/peers/certs/ca.pem"));
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                nullptr))
        return;
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr))
        return;
    state_->store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!state_->store ||
        !::CertAddEncodedCertificateToStore(state_->store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                            size, CERT_STORE_ADD_ALWAYS, nullptr))
        return;
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = state_->store;
    if (!::CertCreateCertificateChainEngine(&config, &state_->engine)) return;
    state_->override = std::make_unique<ChainEngineOverride>(state_->engine);
}

TrustTestRoot::~TrustTestRoot() {
    state_->override.reset();
    if (state_->engine) ::CertFreeCertificateChainEngine(state_->engine);
    if (state_->store) ::CertCloseStore(state_->store, 0);
}

bool TrustTestRoot::ready() const { return state_->override != nullptr; }

}  // namespace testsupport
