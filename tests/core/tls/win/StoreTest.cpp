// The provider's work on the machine's certificate stores.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/tls/CertErrors.h"
#include "core/tls/win/CorvaneSsl.h"
#include "TrustedRoot.h"

namespace {

using namespace tlstest;

std::string winCert(const char* name) { return testsupport::windowsPathOf(testCertPath(name)); }

// Whether the machine's "MY" store holds a certificate with this subject name.
bool machineStoreHolds(const char* subjectCN) {
    CertStoreCursor* cursor = tlsProvider().openStore(true);
    if (!cursor) return false;
    bool found = false;
    CertificateDetails d;
    while (!found && tlsProvider().nextCertificate(cursor, d)) found = d.subjectCN == subjectCN;
    tlsProvider().closeStore(cursor);
    return found;
}

TEST(CertificateStore, ImportedCertificatesAreWalkedWithTheirDetails) {
    RcString error;
    ASSERT_TRUE(tlsProvider().importCertificate(winCert("deletable.der").c_str(), "MY", error))
        << error.c_str();
    EXPECT_TRUE(machineStoreHolds("Corvane Delete Me"));
}

// Deletion works on a store in memory (Wine keeps what is deleted from the machine's
// stores; the walk and the matching are the same).
TEST(CertificateStore, DeleteMatchesTheSubjectNeverTheIssuer) {
    HCERTSTORE store = nullptr;
    auto fill = [&](const char* first, const char* second) {
        if (store) ::CertCloseStore(store, 0);
        store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        for (const char* name : {first, second}) {
            auto c = loadTestCertificate(name);
            if (!store || !c ||
                !::CertAddCertificateContextToStore(store, c->context(), CERT_STORE_ADD_ALWAYS, nullptr))
                return false;
        }
        return true;
    };
    auto subjects = [&] {
        std::string all;
        PCCERT_CONTEXT c = nullptr;
        while ((c = ::CertEnumCertificatesInStore(store, c)) != nullptr) {
            char n[256] = {};
            ::CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, n, sizeof n);
            all += std::string(n) + ";";
        }
        return all;
    };
    // The leaf must come first in the walk, before the CA that issued it (the order in
    // which a store in memory walks its certificates is its own).
    ASSERT_TRUE(fill("deletable.pem", "ca.pem"));
    if (subjects() != "Corvane Delete Me;Corvane Test CA;") {
        ASSERT_TRUE(fill("ca.pem", "deletable.pem"));
    }
    ASSERT_EQ("Corvane Delete Me;Corvane Test CA;", subjects());
    EXPECT_TRUE(deleteCertificateFromStore(store, "Corvane Test CA"));
    EXPECT_EQ("Corvane Delete Me;", subjects());
    EXPECT_FALSE(deleteCertificateFromStore(store, "Corvane Test CA"));
    EXPECT_TRUE(deleteCertificateFromStore(store, "Corvane Delete Me"));
    EXPECT_EQ("", subjects());
    ::CertCloseStore(store, 0);
}

TEST(CertificateStore, ImportReportsEachFailureInItsOwnWords) {
    RcString error;
    const std::string missing = winCert("missing.der");
    EXPECT_FALSE(tlsProvider().importCertificate(missing.c_str(), "MY", error));
    EXPECT_EQ("Erro abrindo o arquivo " + missing, error.c_str());
    EXPECT_FALSE(tlsProvider().importCertificate(winCert("leaf.der").c_str(), "OTHER", error));
    EXPECT_STREQ("Erro abrindo a store", error.c_str());

    // A store file that holds no certificate.
    const std::string emptyStore = testsupport::windowsPathOf(std::string(CV_BINARY_DIR)) +
                                   "/empty-" + std::to_string(::GetCurrentProcessId()) + ".sst";
    HCERTSTORE mem = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    HANDLE f = ::CreateFileA(emptyStore.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    ASSERT_TRUE(::CertSaveStore(mem, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                CERT_STORE_SAVE_TO_FILE, f, 0));
    ::CloseHandle(f);
    ::CertCloseStore(mem, 0);
    EXPECT_FALSE(tlsProvider().importCertificate(emptyStore.c_str(), "MY", error));
    EXPECT_STREQ("Erro em CertFindCertificateInStore", error.c_str());
    ::DeleteFileA(emptyStore.c_str());

    CorvaneSsl& base = tlsProvider();
    struct Bare : CorvaneSsl {
        CorvaneSslContext* newContext(bool) override { return nullptr; }
        CertStoreCursor* openStore(bool) override { return nullptr; }
        bool nextCertificate(CertStoreCursor*, CertificateDetails&) override { return false; }
        void closeStore(CertStoreCursor*) override {}
        uint32_t verifyCertificate(CorvaneCertificate*, const char*, RcString&) override { return 0; }
    } bare;
    (void)base;
    EXPECT_FALSE(bare.importCertificate("x", "MY", error));
    EXPECT_STREQ("Not Implemented", error.c_str());
}

// A CA and its leaf made for this run only: once added to the machine's ROOT store a CA
// cannot be taken out again under Wine, so no other run may rely on its absence.
struct RunCa {
    std::string dir;
    bool ok = false;
    RunCa() {
        char name[64];
        std::snprintf(name, sizeof name, "/runca-%lu-%llu", (unsigned long)::GetCurrentProcessId(),
                      (unsigned long long)::GetTickCount64());
        dir = std::string(CV_BINARY_DIR) + name;
        std::string cmd =
            "set -e; mkdir -p " + dir + "; cd " + dir +
            "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30"
            " -subj '/CN=Corvane Run CA " + std::string(name + 7) + "'"
            " -addext basicConstraints=critical,CA:TRUE 2>/dev/null"
            "; openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=localhost 2>/dev/null"
            "; printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > leaf.ext"
            "; openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
            " -extfile leaf.ext -out leaf.pem 2>/dev/null"
            "; openssl x509 -in ca.pem -outform DER -out ca.der; touch done";
        if (!testsupport::startNativeCommand(cmd, CV_BINARY_DIR)) return;
        const std::string done = testsupport::windowsPathOf(dir + "/done");
        for (int i = 0; i < 300 && !ok; ++i) {
            ok = ::GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

TEST(CertificateStore, ACaAddedToTheMachineRootIsTrustedByTheDefaultChainEngine) {
    RunCa run;
    ASSERT_TRUE(run.ok);
    auto leafText = readTestFile(run.dir + "/leaf.pem");
    CorvaneCertificateSchannel leaf;
    ASSERT_TRUE(leaf.fromBase64(leafText.c_str()));
    RcString error;
    ASSERT_TRUE(tlsProvider().importCertificate(testsupport::windowsPathOf(run.dir + "/ca.der").c_str(),
                                                "ROOT", error))
        << error.c_str();
    // The root store is read once per process: nothing verified before the CA was added.
    // Revocation is not checked here (0x80): the leaf names no place to check it.
    EXPECT_EQ(0u, verifyChain(leaf.context(), "localhost", 0x80, error)) << error.c_str();
    EXPECT_EQ(certerror::kNameMismatch, verifyChain(leaf.context(), "other.name", 0x80, error));
    auto stranger = loadTestCertificate("stranger.pem");
    EXPECT_EQ(certerror::kUntrustedRoot, verifyChain(stranger->context(), "localhost", 0x80, error));
}

}  // namespace
