// Certificates made with openssl, read through CryptoAPI: details against openssl's own
// text, PEM in and out, chain verification.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/tls/CertErrors.h"
#include "core/tls/win/CorvaneSsl.h"
#include "TrustedRoot.h"

namespace {

using namespace tlstest;

// Text after `key` up to the end of its line (or of the next line when the key ends its
// line), trimmed.
std::string field(const std::string& text, const std::string& key, bool nextLine = false) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (nextLine) at = text.find('\n', at) + 1;
    size_t end = text.find('\n', at);
    std::string v = text.substr(at, end - at);
    size_t a = v.find_first_not_of(" \t");
    // The end trim also drops '\r', so text with CRLF endings compares equal; an all-blank value
    // gives an empty string.
    size_t b = v.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : v.substr(a, b - a + 1);
}

std::string without(std::string s, const std::string& cut) {
    // Searches again from the start after each removal, so pieces that join into a new match are
    // removed too.
    for (size_t at; (at = s.find(cut)) != std::string::npos;) s.erase(at, cut.size());
    return s;
}

// Splits at commas and drops each item's leading spaces; the `<=` yields a final empty item for
// empty input or a trailing comma, so "a, b," gives "a", "b", "".
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(',', start);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(start, end - start);
        size_t a = item.find_first_not_of(' ');
        out.push_back(a == std::string::npos ? "" : item.substr(a));
        start = end + 1;
    }
    return out;
}

// openssl's "Mmm dd hh:mm:ss yyyy GMT" as seconds since 1970.
int64_t opensslTime(const std::string& t) {
    static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char mon[4] = {};
    int d, h, mi, s, y;
    if (std::sscanf(t.c_str(), "%3s %d %d:%d:%d %d", mon, &d, &h, &mi, &s, &y) != 6) return -1;
    // The month number comes from the name's offset in the table: "Mar" sits at offset 6, and 6 /
    // 3 + 1 = 3.
    int m = int((std::strstr(months, mon) - months) / 3) + 1;
    // Days from the civil date (proleptic Gregorian).
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = int64_t(era) * 146097 + int64_t(doe) - 719468;
    // No zone offset is applied: the text is GMT, so the result is UTC seconds.
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// openssl's key usage names as ours, in bit order (lowest first).
std::string keyUsageFromOpenssl(const std::string& line) {
    static const std::pair<const char*, const char*> kOrder[] = {
        {"Encipher Only", "encipherOnly"},         {"CRL Sign", "cRLSign"},
        {"Certificate Sign", "keyCertSign"},       {"Key Agreement", "keyAgreement"},
        {"Data Encipherment", "dataEncipherment"}, {"Key Encipherment", "keyEncipherment"},
        {"Non Repudiation", "nonRepudiation"},     {"Digital Signature", "digitalSignature"},
        {"Decipher Only", "decipherOnly"}};
    std::string out;
    std::vector<std::string> have = splitList(line);
    // The outer loop over kOrder sets the output order, and names openssl writes that the table
    // lacks are dropped.
    for (const auto& k : kOrder)
        for (const std::string& h : have)
            if (h == k.first) out += (out.empty() ? "" : ",") + std::string(k.second);
    return out;
}

TEST(Certificate, DetailsMatchOpensslsOwnText) {
    const std::string text = readTestFile(testCertPath("leaf.txt"));
    ASSERT_FALSE(text.empty());
    auto cert = loadTestCertificate("leaf.pem");
    ASSERT_TRUE(cert);
    auto d = cert->details();
    ASSERT_TRUE(d);
    EXPECT_EQ(2, d->version);   // "Version: 3 (0x2)"
    EXPECT_EQ(2048, d->keyBits);
    // openssl puts the serial on the next line with colons between bytes; the details give it
    // without them.
    EXPECT_EQ(without(field(text, "Serial Number:", true), ":"), d->serial.c_str());
    EXPECT_STREQ("sha256", d->signatureAlgorithm.c_str());
    // openssl writes "C = BR, ..." where the X.500 text form has "C=BR, ..." (and may quote
    // a value).
    EXPECT_EQ(without(field(text, "Subject: "), " = "), without(without(d->subject.c_str(), "="), "\""))
        << d->subject.c_str();
    EXPECT_STREQ("localhost", d->subjectCN.c_str());
    EXPECT_STREQ("Corvane Test CA", d->issuerCN.c_str());
    EXPECT_EQ(without(field(text, "Issuer: "), " = "), without(without(d->issuer.c_str(), "="), "\""));
    // openssl's "DNS:" prefixes and spaces are removed to compare with alternativeNames as a plain
    // comma list.
    EXPECT_EQ(without(without(field(text, "X509v3 Subject Alternative Name:", true), "DNS:"), " "),
              d->alternativeNames.c_str());
    // Both validity times are compared as UTC seconds computed by opensslTime from openssl's text.
    EXPECT_EQ(opensslTime(field(text, "Not Before: ")), d->validFrom);
    EXPECT_EQ(opensslTime(field(text, "Not After : ")), d->validUntil);
    EXPECT_EQ(keyUsageFromOpenssl(field(text, "X509v3 Key Usage: critical", true)),
              d->keyUsage.c_str());
    // A usage without a name comes through as its dotted identifier.
    EXPECT_STREQ("serverAuth,1.3.6.1.4.1.99999.1", d->extendedKeyUsage.c_str());
    ASSERT_EQ(1, d->ocspPoints.count());
    EXPECT_STREQ(field(text, "OCSP - URI:").c_str(), d->ocspPoints[0].c_str());
    EXPECT_EQ(0, d->crlPoints.count());
    EXPECT_EQ(without(field(text, "sha1 Fingerprint="), ":"), d->sha1Thumbprint.c_str());
    EXPECT_EQ(without(field(text, "md5 Fingerprint="), ":"), d->md5Fingerprint.c_str());
    // leaf.pem carries only the certificate, so the private-key flag must be clear.
    EXPECT_EQ(0u, d->flags & CertificateDetails::kHasPrivateKey);
}

// TZ is set for the process and the details are read again; validFrom must not change and must
// equal openssl's GMT time, and TZ is emptied afterwards.
TEST(Certificate, ValidityTimesAreUtcWhateverTheLocalZone) {
    auto cert = loadTestCertificate("leaf.pem");
    ASSERT_TRUE(cert);
    const int64_t before = cert->details()->validFrom;
    // The details do not move with the local time zone.
    TIME_ZONE_INFORMATION tz;
    ::GetTimeZoneInformation(&tz);
    ::_putenv("TZ=BRT3");
    ::_tzset();
    const int64_t after = cert->details()->validFrom;
    ::_putenv("TZ=");
    ::_tzset();
    EXPECT_EQ(before, after);
    const std::string text = readTestFile(testCertPath("leaf.txt"));
    EXPECT_EQ(opensslTime(field(text, "Not Before: ")), after);
}

// exportPem must replace the text already in out, not append to it, and match the PEM file byte
// for byte; the DER from rawData must equal the DER file and be accepted again by fromDer.
TEST(Certificate, PemGoesOutAsItCameInAndReportsSuccess) {
    const std::string pem = readTestFile(testCertPath("leaf.pem"));
    auto cert = loadTestCertificate("leaf.pem");
    ASSERT_TRUE(cert);
    RcString out("old text");
    EXPECT_TRUE(cert->exportPem(out));
    EXPECT_EQ(pem, out.c_str());
    RcString raw;
    EXPECT_TRUE(cert->rawData(raw));
    EXPECT_EQ(readTestFile(testCertPath("leaf.der")), std::string(raw.c_str(), size_t(raw.length())));
    CorvaneCertificateSchannel again;
    EXPECT_TRUE(again.fromDer(raw.c_str(), raw.length()));
    // The offsets 29 and 26 cut the marker lines from the PEM text, leaving only the base64 body
    // for fromBase64.
    RcString bare = RcString(pem.c_str()).substr(29, int(pem.size()) - 29 - 26);   // no markers
    CorvaneCertificateSchannel fromBare;
    EXPECT_TRUE(fromBare.fromBase64(bare.c_str()));
}

// After a failed load the object holds no certificate: every export fails and details() is null.
TEST(Certificate, GarbageMakesNoCertificate) {
    CorvaneCertificateSchannel c;
    EXPECT_FALSE(c.fromDer("not a certificate", 17));
    EXPECT_FALSE(c.fromBase64("@@@"));
    RcString out;
    EXPECT_FALSE(c.exportPem(out));
    EXPECT_FALSE(c.rawData(out));
    EXPECT_EQ(nullptr, c.details());
}

// One verification case: the certificate file, the name to check (null for none), the expected
// code, and the name expected in the error text.
struct VerifyCase {
    const char* certificate;
    const char* serverName;
    uint32_t expected;
    const char* textNames;   // null: no error text expected
};

// With the test CA trusted through TrustedRoot, leaf.pem passes for both of its names; a wrong
// name, or a certificate outside the trusted CA, fails with its own code.
TEST(Certificate, VerificationThroughTheChainEngineTrustingTheTestCa) {
    TrustedRoot root;
    ASSERT_TRUE(root.ok());
    const VerifyCase cases[] = {
        {"leaf.pem", "localhost", 0, nullptr},
        {"leaf.pem", "tls.test", 0, nullptr},
        {"leaf.pem", nullptr, 0, nullptr},   // no name: any name passes
        {"leaf.pem", "wrong.example", certerror::kNameMismatch, "CERT_E_CN_NO_MATCH"},
        {"stranger.pem", "localhost", certerror::kUntrustedRoot, "CERT_E_UNTRUSTEDROOT"},
        {"other-ca.pem", nullptr, certerror::kUntrustedRoot, "CERT_E_UNTRUSTEDROOT"},
    };
    for (const VerifyCase& c : cases) {
        auto cert = loadTestCertificate(c.certificate);
        ASSERT_TRUE(cert) << c.certificate;
        RcString error;
        uint32_t r = verifyChain(cert->context(), c.serverName, 0x80, error);
        EXPECT_EQ(c.expected, r) << c.certificate << " " << (c.serverName ? c.serverName : "-")
                                 << " " << error.c_str();
        if (c.textNames) {
            // The expected text holds the code in lowercase hex after "erro 0x" and the code's
            // name after "=".
            char want[128];
            std::snprintf(want, sizeof want, "Certificado inv\xE1lido (erro 0x%x = %s)",
                          unsigned(c.expected), c.textNames);
            EXPECT_STREQ(want, error.c_str());
        }
    }
}

// The provider checks revocation: a leaf that names no place to check it fails (Wine
// reports the revocation failure for the unknown status), with or without a name.
TEST(Certificate, TheProvidersVerificationChecksRevocation) {
    TrustedRoot root;
    ASSERT_TRUE(root.ok());
    auto cert = loadTestCertificate("leaf.pem");
    for (const char* name : {"localhost", static_cast<const char*>(nullptr)}) {
        RcString error;
        EXPECT_EQ(certerror::kRevocationFailure, tlsProvider().verifyCertificate(cert.get(), name, error));
        EXPECT_STREQ("Certificado inv\xE1lido (erro 0x800b010e = CERT_E_REVOCATION_FAILURE)", error.c_str());
    }
    auto d = cert->details();
    ASSERT_TRUE(d);
    // After the failed check the details report the chain as not valid.
    EXPECT_FALSE(d->chainValid);
}

// A certificate of another class that offers only its DER bytes; an empty string makes rawData
// fail.
class CopiedCertificate : public CorvaneCertificate {
public:
    explicit CopiedCertificate(std::string der) : der_(std::move(der)) {}
    bool exportPem(RcString&) override { return false; }
    bool fromDer(const void*, int) override { return false; }
    bool fromBase64(const char*) override { return false; }
    bool rawData(RcString& out) override {
        if (der_.empty()) return false;
        out.append(der_.data(), int(der_.size()));
        return true;
    }
    std::unique_ptr<CertificateDetails> details() override { return nullptr; }

private:
    std::string der_;
};

// The provider verifies it from its bytes and reaches the same revocation failure as leaf.pem;
// with no bytes it reports a malformed certificate.
TEST(Certificate, AnotherKindOfCertificateIsVerifiedThroughItsBytes) {
    TrustedRoot root;
    ASSERT_TRUE(root.ok());
    CopiedCertificate copy(readTestFile(testCertPath("leaf.der")));
    RcString error;
    EXPECT_EQ(certerror::kRevocationFailure, tlsProvider().verifyCertificate(&copy, "localhost", error));
    CopiedCertificate none("");
    EXPECT_EQ(certerror::kMalformed, tlsProvider().verifyCertificate(&none, "localhost", error));
}

// No TrustedRoot here, so the chain ends at an untrusted root: verifyChain fails even with the
// same flags as above, and chainValid stays false.
TEST(Certificate, WithoutTrustTheChainIsRefusedEvenWhereThePolicyLetsItPass) {
    auto cert = loadTestCertificate("leaf.pem");
    RcString error;
    EXPECT_EQ(certerror::kUntrustedRoot, verifyChain(cert->context(), "localhost", 0x80, error))
        << error.c_str();
    EXPECT_FALSE(cert->details()->chainValid);
}

}  // namespace
