/*
 * Builds the chain of a certificate through the chain engine held in g_engine, checking revocation
 * for every certificate except the root unless flag 0x80 is given. A chain whose status is exactly
 * "revoked" fails at once. Any other chain goes through the SSL server policy with the wide server
 * name. An untrusted or partial chain is then rejected unless flag 0x100 is given. Any nonzero
 * result leaves a readable error text.
 */
#include "core/tls/win/ChainVerify.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "core/tls/CertErrors.h"
#include "core/tls/TlsStatus.h"

namespace {

// Null here makes CertGetCertificateChain use the default chain engine.
std::atomic<HCERTCHAINENGINE> g_engine{nullptr};

constexpr uint32_t kIgnoreRevocation = 0x80;       // SECURITY_FLAG_IGNORE_REVOCATION
constexpr uint32_t kIgnoreUnknownCa = 0x100;       // SECURITY_FLAG_IGNORE_UNKNOWN_CA
constexpr uint32_t kIgnoreNameMismatch = 0x1000;   // SECURITY_FLAG_IGNORE_CERT_CN_INVALID

}  // namespace

// Overrides nest: each one restores the engine that was in place when it was made, so they must
// end in the reverse order of their creation.
ChainEngineOverride::ChainEngineOverride(HCERTCHAINENGINE engine)
    : previous_(g_engine.exchange(engine)) {}

ChainEngineOverride::~ChainEngineOverride() { g_engine.store(previous_); }

uint32_t verifyChain(PCCERT_CONTEXT certificate, const char* serverName, uint32_t flags,
                     RcString& errorText) {
    if (!certificate) return certerror::kMalformed;
    std::vector<wchar_t> wideName;
    if (serverName) {
        // The first call only measures; its count includes the terminating null, which the second
        // call then writes too.
        int n = ::MultiByteToWideChar(CP_ACP, 0, serverName, -1, nullptr, 0);
        if (n <= 0) return tlsstatus::kWrongPrincipal;
        try {
            wideName.resize(size_t(n));
        } catch (...) {
            return tlsstatus::kNoMemory;
        }
        if (::MultiByteToWideChar(CP_ACP, 0, serverName, -1, wideName.data(), n) <= 0)
            return tlsstatus::kWrongPrincipal;
    } else {
        // Without a server name there is nothing to match against, so the name check of the policy
        // is switched off.
        flags |= kIgnoreNameMismatch;
    }

    // The chain is accepted when the certificate is valid for any one of these three usages
    // (USAGE_MATCH_TYPE_OR).
    static const char* kUsages[] = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.4.1.311.10.3.3",
                                    "2.16.840.1.113730.4.1"};
    CERT_CHAIN_PARA para;
    ZeroMemory(&para, sizeof para);
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 3;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<char**>(kUsages);

    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Revocation is checked for every certificate but the root, unless flag 0x80 turns the check
    // off entirely.
    DWORD chainFlags = (flags & kIgnoreRevocation) ? 0 : CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    if (!::CertGetCertificateChain(g_engine.load(), certificate, nullptr, certificate->hCertStore,
                                   &para, chainFlags, nullptr, &chain)) {
        DWORD e = ::GetLastError();
        errorText.format("Erro 0x%x retornado por CertGetCertificateChain", unsigned(e));
        return uint32_t(e);
    }

    uint32_t result = 0;
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    // Only a status equal to the revoked bit alone stops here; revoked combined with other error
    // bits goes on to the policy check.
    if (trust == CERT_TRUST_IS_REVOKED) {
        result = certerror::kRevocationFailure;
    } else {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
        ZeroMemory(&ssl, sizeof ssl);
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = flags;
        ssl.pwszServerName = serverName ? wideName.data() : nullptr;
        CERT_CHAIN_POLICY_PARA policy;
        ZeroMemory(&policy, sizeof policy);
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status;
        ZeroMemory(&status, sizeof status);
        status.cbSize = sizeof status;
        // When the policy call itself fails, the system error is printed and returned, and
        // errorText stays unchanged.
        if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
            DWORD e = ::GetLastError();
            std::printf("Error 0x%x returned by CertVerifyCertificateChainPolicy!\n", unsigned(e));
            ::CertFreeCertificateChain(chain);
            return uint32_t(e);
        }
        result = status.dwError;
        // The chain's own trust status stands even where the policy lets it pass: a root
        // nobody trusts, or a chain that ends before any root.
        if (result == 0 && !(flags & kIgnoreUnknownCa) &&
            (trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)))
            result = certerror::kUntrustedRoot;
    }
    if (result != 0)
        errorText.format("Certificado inválido (erro 0x%x = %s)", unsigned(result),
                         certErrorName(result));
    ::CertFreeCertificateChain(chain);
    return result;
}
