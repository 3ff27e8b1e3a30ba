/*
 * Saves each small record through RegistrySerializerCrypto into a scratch area from
 * TestRegistryRoot, then reads it back or inspects the raw keys and values written. Each test
 * opens a RegistryKey on an absolute path from TestRegistryRoot::abs and calls setMode before
 * save; no read pass calls it. The scratch area and everything below it are deleted when the
 * TestRegistryRoot object goes out of scope.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/records/ParamList.h"
#include "core/records/SmallRecords.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "support/SmallRecordCases.h"

namespace {

// Builds the RcString from the std::string's c_str pointer.
RcString rc(const std::string& s) { return RcString(s.c_str()); }

}  // namespace

TEST(SmallRecordsInRegistry, EveryRecordRoundTripsFilledAndEmpty) {
    TestRegistryRoot t;
    for (const testsupport::SmallRecordCase& c : testsupport::kSmallRecordCases) {
        for (bool filled : {true, false}) {
            // Each case and fill state gets its own subkey so saves never overwrite each other; a
            // tag "X" saved filled lands in "records\X_full".
            const std::string sub = std::string("records\\") + c.tag + (filled ? "_full" : "_empty");
            std::unique_ptr<ParamLoader> original(c.make(filled));
            {
                RegistryKey key;
                // The write pass opens with both flags true; the read pass below opens the same
                // path with both false.
                ASSERT_TRUE(key.open(rc(t.abs(sub)), true, true)) << sub;
                RegistrySerializerCrypto s(&key);
                s.setMode();
                ASSERT_TRUE(s.save(*original, false)) << sub;
                // A true result from save is checked separately from whether the commit went
                // through.
                ASSERT_TRUE(s.lastCommitSucceeded()) << sub;
            }
            // The target starts from the empty form, so a field that load leaves untouched differs
            // from a filled original and is caught.
            std::unique_ptr<ParamLoader> back(c.make(false));
            RegistryKey key;
            ASSERT_TRUE(key.open(rc(t.abs(sub)), false, false)) << sub;
            RegistrySerializerCrypto s(&key);
            ASSERT_TRUE(s.load(*back)) << sub;
            // An empty list of differing field names means every field survived the round trip.
            EXPECT_EQ(testsupport::differingFields(*original, *back), std::vector<std::string>()) << sub;
        }
    }
}

TEST(SmallRecordsInRegistry, StringListElementsAreSubkeysNamedByTheirValue) {
    TestRegistryRoot t;
    StringListParam p;
    p.strings.add()->value = "a";
    p.strings.add()->value = "b";
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("sl")), true, true));
    RegistrySerializerCrypto s(&key);
    s.setMode();
    ASSERT_TRUE(s.save(p, false));
    // String-list elements become subkeys named by their own text, and the list key's default
    // value (read with a null name) holds "STRING_PARAM".
    EXPECT_EQ(t.subkeys("sl\\STRINGS"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.getString("sl\\STRINGS", nullptr), "STRING_PARAM");
    EXPECT_EQ(t.getString("sl\\STRINGS\\b", "VALUE"), "b");
}

TEST(SmallRecordsInRegistry, FileListElementsAreNumberedSubkeys) {
    TestRegistryRoot t;
    FileList l;
    for (const char* n : {"x", "y", "z"}) l.list.add()->name = n;
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("fl")), true, true));
    RegistrySerializerCrypto s(&key);
    s.setMode();
    ASSERT_TRUE(s.save(l, false));
    // File-list elements become four-digit, zero-padded subkeys numbered from 0000 in the order
    // they were added.
    EXPECT_EQ(t.subkeys("fl\\LIST"), (std::vector<std::string>{"0000", "0001", "0002"}));
    EXPECT_EQ(t.getString("fl\\LIST\\0002", "NAME"), "z");
    // An IS_DIR never set on the element is still written, as the DWORD 0.
    EXPECT_EQ(t.getDword("fl\\LIST\\0002", "IS_DIR", nullptr), 0u);
}

TEST(SmallRecordsInRegistry, EmptyDashboardHasAnEmptyLinkListZerosAndEmptyTexts) {
    TestRegistryRoot t;
    DashBoardInfo d;
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("db")), true, true));
    RegistrySerializerCrypto s(&key);
    s.setMode();
    ASSERT_TRUE(s.save(d, false));
    // An empty link list still gets its own key, with its tag as the default value and no subkeys.
    EXPECT_EQ(t.getString("db\\LINK_USE", nullptr), "LINK_USE");
    EXPECT_TRUE(t.subkeys("db\\LINK_USE").empty());
    // getDword sets the type to 0 when the value is missing, so the REG_DWORD check proves UPTIME
    // was written and not just read as a default 0.
    DWORD type = 0;
    EXPECT_EQ(t.getDword("db", "UPTIME", &type), 0u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // An empty text is stored as an empty REG_SZ rather than omitted.
    EXPECT_EQ(t.getString("db", "SERVER_VERSION", &type), "");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}
