// The context's certificate operations. Credentials are acquired through the stand-in
// security table where Wine's Schannel has no server side; everything before that (stores,
// PFX, PEM and key import) is CryptoAPI's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/tls/win/CorvaneCertificate.h"
#include "core/tls/win/CorvaneSslContext.h"
#include "PassThroughSecurity.h"
#include "TrustedRoot.h"
#include "core/sys/win/SystemLibraries.h"
#include "core/tls/win/SecurityInterface.h"

namespace {

using namespace tlstest;

// The override is declared first, so it is in place before create(true) runs and still in place
// when the destructor releases the context.
struct ServerContext {
    SecurityInterfaceOverride table{passThroughSecurityTable()};
    CorvaneSslContextSchannel* ctx = CorvaneSslContextSchannel::create(true);
    ~ServerContext() { ctx->release(); }
    // Copies the context's last error text, so tests can compare it as a std::string.
    std::string error() const { return ctx->errorText().c_str(); }
};

// The test certificate's path in the Windows form that the context opens files with.
std::string winCert(const char* name) { return testsupport::windowsPathOf(testCertPath(name)); }

TEST(SslContext, TheAlgorithmTableHoldsTwentyEntries) {
    ServerContext s;
    // Each addItem returns its slot index, 0 up to kMaxAlgorithms - 1; once the table is full,
    // addItem returns -1.
    for (int i = 0; i < CorvaneSslContext::kMaxAlgorithms; ++i) EXPECT_EQ(i, s.ctx->addItem(0x6610));
    EXPECT_EQ(-1, s.ctx->addItem(0x6610));
}

TEST(SslContext, LoadPemTakesAPkcs1KeyAndWarnsOfACertificateEndingWithin15Days) {
    ServerContext s;
    EXPECT_TRUE(s.ctx->loadPem(winCert("soon.pem").c_str(), winCert("soon.key").c_str())) << s.error();
    // The warning stays as the context's error text even though loading succeeded.
    EXPECT_EQ("Certificado irá expirar em menos de 15 dias", s.error());
    EXPECT_TRUE(s.ctx->hasCredentials());
    ASSERT_NE(nullptr, s.ctx->certificate());
    CertificateDetails d;
    ASSERT_TRUE(fillDetails(s.ctx->certificate(), d));
    EXPECT_EQ(CertificateDetails::kHasPrivateKey, d.flags & CertificateDetails::kHasPrivateKey);
    EXPECT_STREQ("soon.tls.test", d.subjectCN.c_str());
}

TEST(SslContext, LoadPemFailsWhenTheKeyCannotBeLoaded) {
    ServerContext s;
    EXPECT_FALSE(s.ctx->loadPem(winCert("leaf.pem").c_str(), winCert("leaf-pkcs8.key").c_str()));
    // The PKCS#8 key file fails to parse; the message starts with fixed text and ends with the
    // error code.
    EXPECT_EQ(0u, s.error().find("Failed to parse private key. Error 0x")) << s.error();
    EXPECT_FALSE(s.ctx->hasCredentials());
    // A missing key file is reported with its path.
    EXPECT_FALSE(s.ctx->loadPem(winCert("leaf.pem").c_str(), winCert("missing.key").c_str()));
    EXPECT_EQ("Cannot open file " + winCert("missing.key"), s.error());
    // A key that belongs to another certificate still loads; the pair is Schannel's to judge.
    EXPECT_TRUE(s.ctx->loadPem(winCert("leaf.pem").c_str(), winCert("leaf.key").c_str())) << s.error();
}

TEST(SslContext, FindByHashTakes40Or32HexDigits) {
    ServerContext s;
    // A length other than 40 or 32, and a digit that is not hex, both give "Unknown hash
    // algorithm".
    EXPECT_FALSE(s.ctx->findByHash("012345678901234567890123456789012345678", true));   // 39
    EXPECT_EQ("Unknown hash algorithm", s.error());
    EXPECT_FALSE(s.ctx->findByHash("G123456789012345678901234567890123456789", true));
    EXPECT_EQ("Unknown hash algorithm", s.error());
    const char* absent = "00112233445566778899AABBCCDDEEFF00112233";
    // A well-formed hash that no store holds fails with the hash and an error code in the message.
    EXPECT_FALSE(s.ctx->findByHash(absent, true));
    EXPECT_EQ(0u, s.error().find(std::string("Certificado com hash '") + absent +
                                 "' não encontrado (Erro 0x"))
        << s.error();
}

TEST(SslContext, FindBySubjectNeedsANameThatTheStoreHolds) {
    ServerContext s;
    // An empty name gets its own message.
    EXPECT_FALSE(s.ctx->findBySubject("", true));
    EXPECT_EQ("Server name not supplied", s.error());
    EXPECT_FALSE(s.ctx->findBySubject("nobody.invalid", true));
    EXPECT_EQ(0u, s.error().find("Certificado de 'nobody.invalid' não encontrado (Erro 0x")) << s.error();
    // The message also names the call that failed.
    EXPECT_NE(std::string::npos, s.error().find(" em CertFindCertificateInStore)"));
}

TEST(SslContext, PfxImportsWithoutAPasswordAndThenWithAnEmptyOne) {
    ServerContext s;
    const std::string nopass = readTestFile(testCertPath("leaf-nopass.pfx"));
    const std::string empty = readTestFile(testCertPath("leaf-empty.pfx"));
    ASSERT_FALSE(nopass.empty());
    ASSERT_FALSE(empty.empty());
    // Both files import, passing true for the one without a password and false for the one with an
    // empty password.
    EXPECT_TRUE(s.ctx->importPfx(nopass.data(), int(nopass.size()), true)) << s.error();
    EXPECT_TRUE(s.ctx->importPfx(empty.data(), int(empty.size()), false)) << s.error();
    ASSERT_NE(nullptr, s.ctx->certificate());
    CertificateDetails d;
    ASSERT_TRUE(fillDetails(s.ctx->certificate(), d));
    EXPECT_STREQ("localhost", d.subjectCN.c_str());
    // Bytes that are not a PFX fail, and the message names CertOpenStore.
    EXPECT_FALSE(s.ctx->importPfx("not a pfx", 9, false));
    EXPECT_EQ(0u, s.error().find("Erro ")) << s.error();
    EXPECT_NE(std::string::npos, s.error().find(" retornado por CertOpenStore"));
    // loadCertificateFile reads the same PFX from disk; a missing file fails.
    EXPECT_TRUE(s.ctx->loadCertificateFile(winCert("leaf-nopass.pfx").c_str())) << s.error();
    EXPECT_FALSE(s.ctx->loadCertificateFile(winCert("missing.pfx").c_str()));
}

// A certificate class that the context does not handle, with no data to offer.
class ForeignCertificate : public CorvaneCertificate {
public:
    bool exportPem(RcString&) override { return false; }
    bool fromDer(const void*, int) override { return false; }
    bool fromBase64(const char*) override { return false; }
    bool rawData(RcString&) override { return false; }
    std::unique_ptr<CertificateDetails> details() override { return nullptr; }
};

TEST(SslContext, UseCertificateTakesOnlyItsOwnKindAndDeletesItOnSuccess) {
    ServerContext s;
    ForeignCertificate foreign;
    // foreign lives on the stack, so the context must neither delete it nor take it over when it
    // refuses it.
    EXPECT_FALSE(s.ctx->useCertificate(&foreign));
    EXPECT_EQ("Cannot convert source certificate", s.error());
    auto mine = loadTestCertificate("leaf.pem");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(s.ctx->useCertificate(mine.release()));   // deleted by the context
    EXPECT_TRUE(s.ctx->hasCredentials());
}

}  // namespace

namespace {

// A certificate of the machine's "MY" store (added from the test certificates; it comes
// without its key).
TEST(SslContext, ACertificateOfTheMachineStoreIsFoundBySubjectAndItsKeyIsRequiredByHash) {
    ServerContext s;
    RcString error;
    // Adds soon.pem to the local machine's MY store, replacing any copy already there, and closes
    // the store before the context searches it.
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                       CERT_SYSTEM_STORE_LOCAL_MACHINE, "MY");
    ASSERT_NE(nullptr, store);
    auto soon = loadTestCertificate("soon.pem");
    ASSERT_TRUE(soon);
    ASSERT_TRUE(::CertAddCertificateContextToStore(store, soon->context(),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    ::CertCloseStore(store, 0);

    EXPECT_TRUE(s.ctx->findBySubject("soon.tls.test", true)) << s.error();
    ASSERT_NE(nullptr, s.ctx->certificate());
    CertificateDetails d;
    ASSERT_TRUE(fillDetails(s.ctx->certificate(), d));
    EXPECT_STREQ("soon.tls.test", d.subjectCN.c_str());

    // findByHash requires the private key, so it fails here with the key-reading message.
    EXPECT_FALSE(s.ctx->findByHash(d.sha1Thumbprint.c_str(), true));
    EXPECT_EQ(0u, s.error().find("Error reading Key from certificate [err = 0x")) << s.error();
}

}  // namespace

// The security library comes from the system folder: the provider asks the loader for it
// by name with the system-folder search only.
namespace {

// Each load request seen by refuseLoad: the library name and its flags.
std::vector<std::pair<std::string, DWORD>> g_securityLoads;

// Logs the request and fails as if the library were absent, so binding stops there and returns
// null.
HMODULE WINAPI refuseLoad(LPCSTR name, HANDLE, DWORD flags) {
    g_securityLoads.emplace_back(name, flags);
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

TEST(SecurityLibrary, TheSecurityLibraryIsAskedForFromTheSystemFolderOnly) {
    // Load calls routed to refuseLoad, with the real system-directory query; the last two slots
    // stay null.
    LibraryLoadCalls calls{refuseLoad, ::GetSystemDirectoryA, nullptr, nullptr};
    setLibraryLoadCallsForTests(&calls);
    EXPECT_EQ(bindSecurityInterface(true), nullptr);
    // The hook is removed before the asserts, so a failed assert cannot leave it in place for
    // later tests.
    setLibraryLoadCallsForTests(nullptr);
    ASSERT_EQ(g_securityLoads.size(), 1u);
    EXPECT_EQ(g_securityLoads[0].first, "Secur32.dll");
    EXPECT_EQ(g_securityLoads[0].second, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace
