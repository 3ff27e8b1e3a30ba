#include <gtest/gtest.h>

#include <string>

#include "core/codec/OidNames.h"

namespace {

struct OidCase {
    const char* what;
    const char* oid;
    const char* name;  // null: no short name
};

const OidCase kOidCases[] = {
    // Known identifiers, among them the first and last names and the neighbours whose text
    // order differs from their numeric order.
    {"first name", "1.2.840.113549.1.1.11", "sha256"},
    {"one-digit arc after two-digit ones", "1.2.840.113549.1.1.3", "md4"},
    {"last arc 5", "1.2.840.113549.1.1.5", "sha1"},
    {"arc 2 before arc 10", "1.3.6.1.4.1.311.2.1.22", "msCodeCom"},
    {"arc 10 after arc 2", "1.3.6.1.4.1.311.10.3.1", "msCTLSign"},
    {"short name", "1.3.6.1.4.1.311.10.3.4", "msEFS"},
    {"name keeps its capitals", "1.3.6.1.5.5.7.3.9", "OCSPSigning"},
    {"last name", "1.3.6.1.5.5.8.2.2", "ipsecIKE"},
    // Names are answers, not identifiers, in any letter case.
    {"a name", "sha256", nullptr},
    {"a name in capitals", "SHA256", nullptr},
    {"a mixed-case name in small letters", "ocspsigning", nullptr},
    // Unknown identifiers close to known ones.
    {"parent of known identifiers", "1.2.840.113549.1.1", nullptr},
    {"prefix of a known identifier", "1.2.840.113549.1.1.1", nullptr},
    {"known identifier with a digit more", "1.2.840.113549.1.1.111", nullptr},
    {"next arc after a known one", "1.3.6.1.5.5.7.3.10", nullptr},
    {"leading zero in an arc", "1.3.6.1.5.5.7.3.01", nullptr},
    {"trailing dot", "1.3.6.1.5.5.7.3.1.", nullptr},
    {"leading blank", " 1.3.6.1.5.5.7.3.1", nullptr},
    {"identifier outside the list", "2.5.29.37", nullptr},
    {"empty text", "", nullptr},
};

}  // namespace

TEST(OidNames, LooksUpShortNamesByIdentifier) {
    for (const OidCase& c : kOidCases) {
        SCOPED_TRACE(std::string(c.what) + ": \"" + c.oid + "\"");
        const char* got = oidShortName(c.oid);
        if (c.name) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.name);
        } else {
            EXPECT_EQ(got, nullptr) << got;
        }
    }
}

TEST(OidNames, NoIdentifierHasNoName) { EXPECT_EQ(oidShortName(nullptr), nullptr); }
