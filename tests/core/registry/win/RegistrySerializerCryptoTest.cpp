/*
 * Tests a registry-backed record serializer. A config record with scalar, address, MAC, secret and
 * two list fields is saved under a per-test registry root, then read back and checked value by
 * value. The field tables tie each member to a registry name and a field kind. The fixture's
 * helpers open a RegistryKey, wrap it in a RegistrySerializerCrypto, and either write in place or,
 * after setMode, stage the record in a temporary sibling key that the commit puts in place of the
 * record. Process-wide switches make writes, key copies or rename steps fail; the tests then check
 * that the stored record is wholly old or wholly new and that no temporary key is left.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/registry/Scrambler.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "core/sys/ProcessStartTime.h"
#include "support/TestThreads.h"

namespace {

// A list element keyed by NAME. The tests show each item stored as a subkey named after it, so
// item names must be valid, distinct registry key names.
struct RegItem : ParamLoader {
    CV_RECORD(RegItem)
    RcString name;
    int32_t weight = 0;
};
// Has no key field. The tests show notes stored under subkeys numbered "0000", "0001" in list
// order.
struct RegNote : ParamLoader {
    CV_RECORD(RegNote)
    RcString text;
};
// Holds one member of each field kind the serializer handles, so a single save covers every stored
// value form.
struct RegConfig : ParamLoader {
    CV_RECORD(RegConfig)
    int32_t port = 0;
    bool enabled = false;
    uint32_t address = 0;
    RcString server;
    RcString id;
    RcString password;
    // Six raw bytes. Loading a MAC string that does not parse sets all six to zero rather than
    // keeping the old bytes.
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    ParamList<RegItem> items;
    ParamList<RegNote> notes;
};

const char* const RegItem::kTag = "REG_ITEM";
const FieldDesc kItemRows[] = {
    cvField<kFieldKey, &RegItem::name>("NAME"),
    cvField<kFieldInt, &RegItem::weight>("WEIGHT"),
};
const FieldTable RegItem::kFieldTable = makeFieldTable(kItemRows);

const char* const RegNote::kTag = "REG_NOTE";
const FieldDesc kNoteRows[] = {cvField<kFieldString, &RegNote::text>("TEXT")};
const FieldTable RegNote::kFieldTable = makeFieldTable(kNoteRows);

const char* const RegConfig::kTag = "REG_CONFIG";
// The quoted names are the registry value or subkey names the tests read back directly, so
// renaming one changes the stored layout.
const FieldDesc kConfigRows[] = {
    cvField<kFieldInt, &RegConfig::port>("PORT"),
    cvField<kFieldBool, &RegConfig::enabled>("ENABLED"),
    cvField<kFieldIp, &RegConfig::address>("ADDRESS"),
    cvField<kFieldString, &RegConfig::server>("SERVER"),
    cvField<kFieldKey, &RegConfig::id>("ID"),
    cvField<kFieldSecret, &RegConfig::password>("PASSWORD"),
    cvField<kFieldMac, &RegConfig::mac>("MAC"),
    cvField<kFieldList, &RegConfig::items>("ITEMS"),
    cvField<kFieldList, &RegConfig::notes>("NOTES"),
};
const FieldTable RegConfig::kFieldTable = makeFieldTable(kConfigRows);

RcString rc(const std::string& s) { return RcString(s.c_str()); }

uint32_t ipOf(unsigned a, unsigned b, unsigned c, unsigned d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

void fill(RegConfig& c, const char* server, std::initializer_list<const char*> items,
          std::initializer_list<const char*> notes) {
    // A negative port checks that the DWORD keeps the bit pattern: -443 is stored as 0xFFFFFE45.
    c.port = -443;
    c.enabled = true;
    c.address = ipOf(192, 168, 10, 254);
    c.server = server;
    c.id = "vpn1";
    // Non-ASCII text, so the secret is scrambled as bytes. In UTF-8 it is the 10 bytes counted in
    // the first test.
    c.password = "S3nh@ çá";
    const uint8_t mac[6] = {0x00, 0x1A, 0x2b, 0xC4, 0xfe, 0x09};
    std::memcpy(c.mac, mac, 6);
    // Weights are numbered from 1 in list order, so the second name gets 2. The first test checks
    // this for "Alpha".
    int w = 1;
    for (const char* n : items) {
        RegItem* it = c.items.add();
        it->name = n;
        it->weight = w++;
    }
    for (const char* n : notes) c.notes.add()->text = n;
}

class RegistryRecordStorage : public ::testing::Test {
protected:
    // A staged save as the system's writers do it: open the record's key, stage, save.
    bool stagedSave(RegConfig& c, const std::string& sub = "cfg4\\Instance",
                    bool* committed = nullptr) {
        // Opens the record key afresh on each call, so every save stands alone and can run on its
        // own thread.
        RegistryKey key;
        if (!key.open(rc(t.abs(sub)), true, true)) return false;
        RegistrySerializerCrypto s(&key);
        s.setMode();
        bool ok = s.save(c, false);
        // Reported apart from the result, because a staged save can have all its writes succeed
        // and still fail to replace the record.
        if (committed) *committed = s.lastCommitSucceeded();
        return ok;
    }
    // Opens `key` at the record and begins a staged save on `s` (built on `key`), with
    // the record "replaced" (one item "k2") written when `writeRecord`; the caller ends it.
    void beginStagedSave(RegistryKey& key, RegistrySerializerCrypto& s, bool writeRecord) {
        // An ASSERT in a void helper only returns from the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_TRUE(key.open(rc(t.abs("cfg4\\Instance")), true, true));
        s.setMode();
        s.beginStaged();
        // Without a record, the staged key stays open for the caller to write single values into.
        if (!writeRecord) return;
        RegConfig next;
        fill(next, "replaced", {"k2"}, {});
        ASSERT_TRUE(next.save(s, false));
    }
    bool recoverRecords() {
        RegistryKey cfg;
        // Runs on the parent "cfg4" because the temporary keys are siblings of the record, not
        // children of it.
        return cfg.open(rc(t.abs("cfg4")), false, true) && RegistrySerializerCrypto::recoverStagedKeys(cfg);
    }
    bool load(RegConfig& c, const std::string& sub = "cfg4\\Instance") {
        RegistryKey key;
        if (!key.open(rc(t.abs(sub)), false, false)) return false;
        RegistrySerializerCrypto s(&key);
        return s.load(c);
    }

    // The per-test registry root. t.abs builds the paths passed to RegistryKey::open, and
    // key.path() is compared against t.rel.
    TestRegistryRoot t;
};

}  // namespace

TEST_F(RegistryRecordStorage, StoresEachFieldInItsRegistryForm) {
    RegConfig c;
    fill(c, "vpn.example.com", {"beta", "Alpha"}, {"first", "second"});
    ASSERT_TRUE(stagedSave(c));
    const std::string k = "cfg4\\Instance";
    DWORD type = 0;
    EXPECT_EQ(t.getDword(k, "PORT", &type), static_cast<DWORD>(-443));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(t.getDword(k, "ENABLED", &type), 1u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(t.getString(k, "ADDRESS", &type), "192.168.10.254");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(t.getString(k, "SERVER"), "vpn.example.com");
    EXPECT_EQ(t.getString(k, "ID"), "vpn1");
    EXPECT_EQ(t.getString(k, "MAC"), "00:1A:2B:C4:FE:09");

    const std::string stored = t.getString(k, "PASSWORD", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The leading 'x' marks the salted stored form; a value without it is read as the older form
    // (see OlderUnsaltedSecretIsReadInClear).
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0], 'x');
    EXPECT_EQ(stored.size(), 17u + 2u * 8u);   // 10 bytes: two whole words
    EXPECT_EQ(std::string(unscrambleText(rc(stored)).c_str()), "S3nh@ çá");
    EXPECT_STREQ(c.password.c_str(), "S3nh@ çá");   // the member itself stays clear

    // A list key that has elements holds the element tag in its unnamed value; an empty list holds
    // the field name instead (next test).
    EXPECT_EQ(t.getString(k + "\\ITEMS", nullptr), "REG_ITEM");
    auto items = t.subkeys(k + "\\ITEMS");
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(t.getString(k + "\\ITEMS\\beta", "NAME"), "beta");
    EXPECT_EQ(t.getDword(k + "\\ITEMS\\Alpha", "WEIGHT"), 2u);
    EXPECT_EQ(t.getString(k + "\\NOTES", nullptr), "REG_NOTE");
    // Notes have no key field, so their subkeys are numbered in list order.
    EXPECT_EQ(t.subkeys(k + "\\NOTES"), (std::vector<std::string>{"0000", "0001"}));
    EXPECT_EQ(t.getString(k + "\\NOTES\\0001", "TEXT"), "second");

    // A successful staged save leaves no temporary sibling next to the record.
    EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"}));
}

TEST_F(RegistryRecordStorage, EmptyListKeyHoldsTheFieldName) {
    RegConfig c;
    fill(c, "s", {}, {});
    ASSERT_TRUE(stagedSave(c));
    EXPECT_EQ(t.getString("cfg4\\Instance\\ITEMS", nullptr), "ITEMS");
    EXPECT_TRUE(t.subkeys("cfg4\\Instance\\ITEMS").empty());
    EXPECT_EQ(t.getString("cfg4\\Instance\\NOTES", nullptr), "NOTES");
}

TEST_F(RegistryRecordStorage, LoadReadsBackEveryFieldWithTheSecretInClear) {
    RegConfig c;
    fill(c, "vpn.example.com", {"beta", "Alpha", "gamma"}, {"n0", "n1"});
    ASSERT_TRUE(stagedSave(c));
    RegConfig r;
    // A stale item is present before the load, so the count of 3 shows that load replaces the list
    // rather than appending to it.
    r.items.add()->name = "stale";
    ASSERT_TRUE(load(r));
    EXPECT_EQ(r.port, -443);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.address, ipOf(192, 168, 10, 254));
    EXPECT_STREQ(r.server.c_str(), "vpn.example.com");
    EXPECT_STREQ(r.id.c_str(), "vpn1");
    EXPECT_STREQ(r.password.c_str(), "S3nh@ çá");
    EXPECT_EQ(std::memcmp(r.mac, c.mac, 6), 0);
    ASSERT_EQ(r.items.count(), 3);
    // Items are looked up by name because the test does not check their order.
    for (const char* n : {"beta", "Alpha", "gamma"}) {
        RegItem* a = r.items.find(n);
        RegItem* b = c.items.find(n);
        ASSERT_NE(a, nullptr) << n;
        EXPECT_EQ(a->weight, b->weight) << n;
    }
    ASSERT_EQ(r.notes.count(), 2);
    EXPECT_STREQ(r.notes[0]->text.c_str(), "n0");
    EXPECT_STREQ(r.notes[1]->text.c_str(), "n1");
}

TEST_F(RegistryRecordStorage, SavingTwiceLeavesOneKeyWithTheSecondValuesAndNoTemporaryKey) {
    RegConfig first;
    fill(first, "one", {"a", "b", "c"}, {"x", "y", "z"});
    // This value is unknown to the record. A staged save builds the key from the record alone, so
    // the value is gone afterwards; a type of 0 below means the value is absent.
    t.setString("cfg4\\Instance", "UNKNOWN", "goes with the staged write");
    ASSERT_TRUE(stagedSave(first));
    RegConfig second;
    fill(second, "two", {"b"}, {"only"});
    second.port = 8443;
    ASSERT_TRUE(stagedSave(second));

    EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"}));
    EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "two");
    EXPECT_EQ(t.getDword("cfg4\\Instance", "PORT"), 8443u);
    EXPECT_EQ(t.subkeys("cfg4\\Instance\\ITEMS"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(t.subkeys("cfg4\\Instance\\NOTES"), (std::vector<std::string>{"0000"}));
    DWORD type = 0;
    t.getString("cfg4\\Instance", "UNKNOWN", &type);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(RegistrySerializerCrypto::stagedInProgress(), 0);
}

TEST_F(RegistryRecordStorage, DirectWriteLeavesUnknownValuesAndDropsOldListElements) {
    t.setString("cfg4\\Instance", "UNKNOWN", "stays");
    // The old element has a nested subkey. A direct write still replaces the list's elements,
    // deeper keys included.
    t.setDword("cfg4\\Instance\\ITEMS\\old", "WEIGHT", 5);
    t.setDword("cfg4\\Instance\\ITEMS\\old\\deeper", "X", 5);
    RegConfig c;
    fill(c, "direct", {"new"}, {});
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("cfg4\\Instance")), true, true));
    RegistrySerializerCrypto s(&key);
    ASSERT_TRUE(s.save(c, false));   // no setMode: written in place
    EXPECT_EQ(t.getString("cfg4\\Instance", "UNKNOWN"), "stays");
    EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "direct");
    EXPECT_EQ(t.subkeys("cfg4\\Instance\\ITEMS"), (std::vector<std::string>{"new"}));
    EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"}));
}

TEST_F(RegistryRecordStorage, RefusedItemNameFailsTheSaveAndLeavesTheStoredRecordWhole) {
    // Each case breaks key naming: an empty name, a path separator, names that differ only in case
    // (registry key names compare without case), or the same name twice.
    const struct { const char* label; std::vector<const char*> names; } cases[] = {
        {"empty key", {"a", ""}},
        {"backslash", {"a", "b\\c"}},
        {"leading backslash", {"\\Software"}},
        {"case-only difference", {"Alpha", "alpha"}},
        {"same name twice", {"x", "x"}},
    };
    RegConfig good;
    fill(good, "kept", {"k1", "k2"}, {"n"});
    ASSERT_TRUE(stagedSave(good));
    // Each bad save is tried against the same good record and must leave it unchanged, with no
    // staging left behind.
    for (const auto& c : cases) {
        RegConfig bad;
        fill(bad, "replaced", {}, {});
        bad.port = 1;
        for (const char* n : c.names) bad.items.add()->name = n;
        EXPECT_FALSE(stagedSave(bad)) << c.label;

        EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"})) << c.label;
        EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "kept") << c.label;
        EXPECT_EQ(t.getDword("cfg4\\Instance", "PORT"), static_cast<DWORD>(-443)) << c.label;
        auto items = t.subkeys("cfg4\\Instance\\ITEMS");
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, (std::vector<std::string>{"k1", "k2"})) << c.label;
        EXPECT_EQ(RegistrySerializerCrypto::stagedInProgress(), 0) << c.label;
    }
    // The leading-backslash name must not create a key outside the record.
    EXPECT_FALSE(t.exists("Software"));
}

TEST_F(RegistryRecordStorage, BeginListItemRefusesNamesThatCannotBeKeyNames) {
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("cfg4\\Direct")), true, true));
    RegistrySerializerCrypto s(&key);
    ASSERT_TRUE(s.beginList("ITEMS"));
    ASSERT_TRUE(s.beginListItem("REG_ITEM", RcString("Alpha")));
    ASSERT_TRUE(s.endListItem("REG_ITEM"));
    // "ALPHA" is refused because it names the same key as "Alpha", which already exists.
    EXPECT_FALSE(s.beginListItem("REG_ITEM", RcString("ALPHA")));
    EXPECT_FALSE(s.beginListItem("REG_ITEM", RcString("")));
    EXPECT_FALSE(s.beginListItem("REG_ITEM", RcString("a\\b")));
    EXPECT_FALSE(s.beginListItem("REG_ITEM", RcString("\\Software")));
    // After the refusals, the key is still open on the list key, so the caller can go on adding
    // items.
    EXPECT_TRUE(key.isOpen());
    EXPECT_STREQ(key.path().c_str(), t.rel("cfg4\\Direct\\ITEMS").c_str());
    EXPECT_EQ(t.subkeys("cfg4\\Direct\\ITEMS"), (std::vector<std::string>{"Alpha"}));
    // beginObject refuses a path separator as well.
    EXPECT_FALSE(s.beginObject("x\\y"));
}

TEST_F(RegistryRecordStorage, CommitThatCannotReplaceTheRecordDeletesTheTemporaryKey) {
    RegConfig good;
    fill(good, "kept", {"k1"}, {});
    ASSERT_TRUE(stagedSave(good));

    RegistryKey key;
    RegistrySerializerCrypto s(&key);
    ASSERT_NO_FATAL_FAILURE(beginStagedSave(key, s, true));
    // The temporary key vanishes before the commit (another process cleaned up).
    auto names = t.subkeys("cfg4");
    ASSERT_EQ(names.size(), 2u);
    // Exactly two subkeys exist, the record and the staging key; the one not named "Instance" is
    // the staging key.
    std::string temp = names[0] == "Instance" ? names[1] : names[0];
    ::SHDeleteKeyA(HKEY_CURRENT_USER, t.rel("cfg4\\" + temp).c_str());
    s.endStaged(ParamSerializer::kStagedCommit);
    EXPECT_FALSE(s.lastCommitSucceeded());
    EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"}));
    EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "kept");
    EXPECT_EQ(RegistrySerializerCrypto::stagedInProgress(), 0);
    // After the failed commit, the key points back at the record's own path.
    EXPECT_STREQ(key.path().c_str(), t.rel("cfg4\\Instance").c_str());
}

TEST_F(RegistryRecordStorage, CommitWhoseRenameFailsKeepsTheRecordAndLeavesNoTemporaryKey) {
    RegConfig good;
    fill(good, "kept", {"k1"}, {"n"});
    ASSERT_TRUE(stagedSave(good));
    // Refuse makes every rename fail. The strategy is process-wide, so it is put back to Automatic
    // before any check runs.
    RegistryKey::setRenameStrategy(RegistryKey::RenameStrategy::Refuse);
    RegConfig next;
    fill(next, "replaced", {"k2"}, {});
    bool committed = true;
    bool saved = stagedSave(next, "cfg4\\Instance", &committed);
    RegistryKey::setRenameStrategy(RegistryKey::RenameStrategy::Automatic);
    // Shows the two results differ: the save's return value carries the failed commit.
    EXPECT_FALSE(saved);   // the writes went through, but the record was not replaced
    EXPECT_FALSE(committed);
    EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"}));
    EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "kept");
    EXPECT_EQ(t.subkeys("cfg4\\Instance\\ITEMS"), (std::vector<std::string>{"k1"}));
    EXPECT_EQ(RegistrySerializerCrypto::stagedInProgress(), 0);
}

TEST_F(RegistryRecordStorage, TemporaryKeyLeftOverByAnEarlierProcessIsEmptiedFirst) {
    // The temporary names this process will use next, each already holding junk.
    const uint32_t start = processStartTime();
    for (uint32_t i = 0; i < 32; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "cfg4\\{{temp-context-%08x}}", start + i);
        t.setString(name, "JUNK", "left over");
        // Each junk key has both a value and a nested list element, so emptying it must clear
        // values and subkeys alike.
        t.setDword(std::string(name) + "\\ITEMS\\stale", "WEIGHT", 1);
    }
    RegConfig c;
    fill(c, "fresh", {"new"}, {});
    ASSERT_TRUE(stagedSave(c));
    DWORD type = 0;
    // A type of 0 means JUNK is absent, so none of the junk reached the committed record.
    t.getString("cfg4\\Instance", "JUNK", &type);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(t.subkeys("cfg4\\Instance\\ITEMS"), (std::vector<std::string>{"new"}));
    EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "fresh");
}

TEST_F(RegistryRecordStorage, StagedSaveCommitsThroughEitherRename) {
    for (auto strategy : {RegistryKey::RenameStrategy::InPlace, RegistryKey::RenameStrategy::CopyOnly,
                          RegistryKey::RenameStrategy::Automatic}) {
        RegistryKey::setRenameStrategy(strategy);
        // The subkey name comes from the strategy's enum value, so each strategy writes to its own
        // record.
        const std::string sub = "cfg4\\R" + std::to_string(static_cast<int>(strategy));
        RegConfig a;
        fill(a, "first", {"p", "q"}, {});
        ASSERT_TRUE(stagedSave(a, sub));
        RegConfig b;
        fill(b, "second", {"q"}, {});
        bool committed = false;
        ASSERT_TRUE(stagedSave(b, sub, &committed));
        EXPECT_TRUE(committed);
        RegConfig r;
        ASSERT_TRUE(load(r, sub));
        EXPECT_STREQ(r.server.c_str(), "second");
        EXPECT_EQ(r.items.count(), 1);
    }
    RegistryKey::setRenameStrategy(RegistryKey::RenameStrategy::Automatic);
    EXPECT_FALSE(hasTemporaryKey(t.subkeys("cfg4")));
    // One record per strategy, three in all.
    EXPECT_EQ(t.subkeys("cfg4").size(), 3u);
}

TEST_F(RegistryRecordStorage, ConcurrentStagedSavesOfDifferentRecordsAllCommit) {
    std::vector<int> ok(4, 0);
    // Each thread saves its own record and counts in its own slot of ok. Rounds run 0 to 4, so the
    // last server written is "s4".
    testsupport::runTogether(4, [&](int i) {
        for (int round = 0; round < 5; ++round) {
            RegConfig c;
            fill(c, ("s" + std::to_string(round)).c_str(), {"a", "b"}, {"n"});
            if (stagedSave(c, "cfg4\\T" + std::to_string(i))) ++ok[i];
        }
    });
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ok[i], 5);
        EXPECT_EQ(t.getString("cfg4\\T" + std::to_string(i), "SERVER"), "s4");
    }
    EXPECT_FALSE(hasTemporaryKey(t.subkeys("cfg4")));
    // Four records, one per thread, and no leftover staging key.
    EXPECT_EQ(t.subkeys("cfg4").size(), 4u);
}

TEST_F(RegistryRecordStorage, OlderUnsaltedSecretIsReadInClear) {
    // This value lacks the 'x' prefix, so it is read as the older unsalted form; the test expects
    // the clear text shown below.
    t.setString("cfg4\\Instance", "PASSWORD", "4f0d30d9");
    RegConfig r;
    ASSERT_TRUE(load(r));
    EXPECT_STREQ(r.password.c_str(), "pass");
}

TEST_F(RegistryRecordStorage, ReadsStoredValuesByTheirFieldsRules) {
    const std::string k = "cfg4\\Instance";
    t.setString(k, "PORT", "443");        // text where a number belongs: 0
    t.setDword(k, "ENABLED", 7);          // non-zero: true
    t.setString(k, "ADDRESS", "10.1.2");  // not four numbers: left as it was
    // A non-hex part makes the whole MAC read as six zero bytes.
    t.setString(k, "MAC", "zz:1:2:3:4:5");
    // It has the salted prefix but cannot be read, so the password loads as empty and the load
    // still succeeds.
    t.setString(k, "PASSWORD", "xnot-hex-at-all!!");
    t.setString(k, "OTHER", "ignored");
    // An unknown value and an unknown list subkey are skipped without failing the load.
    t.createKey(k + "\\UNKNOWN_LIST\\0000");
    RegConfig r;
    // The preset values show which fields a load overwrites and which it keeps.
    r.port = 99;
    r.address = ipOf(1, 2, 3, 4);
    r.mac[0] = 0x55;
    r.server = "default";
    ASSERT_TRUE(load(r));
    EXPECT_EQ(r.port, 0);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.address, ipOf(1, 2, 3, 4));
    const uint8_t zeros[6] = {};
    EXPECT_EQ(std::memcmp(r.mac, zeros, 6), 0);
    EXPECT_TRUE(r.password.isEmpty());
    EXPECT_STREQ(r.server.c_str(), "default");   // not stored: keeps its value
}

TEST_F(RegistryRecordStorage, StoredAddressesAreRangeCheckedBeforeTheyBecomeBytes) {
    const struct {
        const char* address;
        bool read;   // false: the member keeps its value
        uint32_t want;
        const char* mac;
        const char* wantMac;   // six bytes as hex; "" for six zero bytes
    } cases[] = {
        {"10.0.0.1", true, ipOf(10, 0, 0, 1), "00:1a:2B:c4:FE:09", "001a2bc4fe09"},
        {" 172.16.5.4 ", true, ipOf(172, 16, 5, 4), "1:2:3:4:5:6", "010203040506"},
        {"256.1.1.1", false, 0, "100:1:2:3:4:5", ""},
        {"1.2.3.300", false, 0, "1:2:3:4:5:1ff", ""},
        {"-1.0.0.1", false, 0, "-1:2:3:4:5:6", ""},
        {"4294967306.0.0.1", false, 0, "100000001:2:3:4:5:6", ""},
        {"99999999999999999999.1.1.1", false, 0, "ffffffffffffffffffff:1:1:1:1:1", ""},
    };
    // An octet above 255, a negative one, one beyond 32 bits or one too long for 64 bits leaves
    // the address unchanged. Any such MAC part zeroes the whole MAC. Spaces around the address and
    // mixed-case hex are accepted.
    for (const auto& c : cases) {
        // The case's index in the array gives each case its own key.
        const std::string k = std::string("cfg4\\Addr") + std::to_string(&c - cases);
        t.setString(k, "ADDRESS", c.address);
        t.setString(k, "MAC", c.mac);
        RegConfig r;
        r.address = ipOf(1, 2, 3, 4);
        std::memset(r.mac, 0x55, 6);
        ASSERT_TRUE(load(r, k)) << c.address;
        EXPECT_EQ(r.address, c.read ? c.want : ipOf(1, 2, 3, 4)) << c.address;
        char hex[13];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", r.mac[0], r.mac[1], r.mac[2], r.mac[3],
                      r.mac[4], r.mac[5]);
        EXPECT_STREQ(hex, *c.wantMac ? c.wantMac : "000000000000") << c.mac;
    }
}

TEST_F(RegistryRecordStorage, ValueNamedLikeAListOrSubkeyNamedLikeAScalarFailsTheLoad) {
    // A stored kind that does not match the field (a value where a list belongs, a subkey where a
    // scalar belongs) fails the load rather than being skipped.
    t.setString("cfg4\\A", "ITEMS", "a value");
    t.createKey("cfg4\\B\\SERVER");
    RegConfig r;
    EXPECT_FALSE(load(r, "cfg4\\A"));
    RegConfig r2;
    EXPECT_FALSE(load(r2, "cfg4\\B"));
}

TEST_F(RegistryRecordStorage, SaveWithTagWritesTheRecordUnderItsTagSubkey) {
    RegConfig c;
    fill(c, "tagged", {}, {});
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("cfg4\\Holder")), true, true));
    RegistrySerializerCrypto s(&key);
    // Passing true writes the record under a subkey named by its tag. The key's path is restored
    // afterwards.
    ASSERT_TRUE(s.save(c, true));
    EXPECT_EQ(t.getString("cfg4\\Holder\\REG_CONFIG", "SERVER"), "tagged");
    EXPECT_STREQ(key.path().c_str(), t.rel("cfg4\\Holder").c_str());
}

TEST_F(RegistryRecordStorage, StagedSaveWithARefusedValueWriteFailsAndKeepsTheStoredRecord) {
    RegConfig good;
    fill(good, "kept", {"k1"}, {"n"});
    ASSERT_TRUE(stagedSave(good));
    // Every kind of value a record writes, the unnamed value of lists and list items included.
    for (const char* name : {"PORT", "ENABLED", "ADDRESS", "SERVER", "ID", "PASSWORD", "MAC", "WEIGHT", ""}) {
        RegConfig next;
        fill(next, "replaced", {"k2"}, {"m"});
        {
            RegistryFaultsOff off;
            RegistryFaults::failValueWrites(name);
            // The checks below run after the block closes, outside the scope of the
            // RegistryFaultsOff guard.
            EXPECT_FALSE(stagedSave(next)) << name;
        }
        EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"})) << name;
        EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "kept") << name;
        EXPECT_EQ(t.subkeys("cfg4\\Instance\\ITEMS"), (std::vector<std::string>{"k1"})) << name;
        EXPECT_EQ(RegistrySerializerCrypto::stagedInProgress(), 0) << name;
    }
}

TEST_F(RegistryRecordStorage, RefusedValueWriteMakesALaterCommitFail) {
    RegConfig good;
    fill(good, "kept", {"k1"}, {});
    ASSERT_TRUE(stagedSave(good));
    RegistryKey key;
    RegistrySerializerCrypto s(&key);
    ASSERT_NO_FATAL_FAILURE(beginStagedSave(key, s, false));
    {
        RegistryFaultsOff off;
        RegistryFaults::failValueWrites("SERVER");
        // The serializer remembers the failed write, so the later commit fails even though the
        // caller asks for it.
        EXPECT_FALSE(s.writeString("SERVER", RcString("replaced")));
    }
    // A caller that commits all the same commits nothing.
    EXPECT_FALSE(s.endStaged(ParamSerializer::kStagedCommit));
    EXPECT_FALSE(s.lastCommitSucceeded());
    EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "kept");
    EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"}));
}

TEST_F(RegistryRecordStorage, StagedCommitWhoseKeyCopyFailsKeepsTheStoredRecord) {
    // Held for the whole test, so every commit goes through key copies.
    StrategyGuard copy(RegistryKey::RenameStrategy::CopyOnly);
    RegConfig good;
    fill(good, "kept", {"k1"}, {"n"});
    ASSERT_TRUE(stagedSave(good));
    // firstFailing is the ordinal of the first key copy to fail, and failing is how many copies
    // fail from there. For example, 2,2 fails the staged copy and the copy back.
    const struct { const char* label; int firstFailing, failing; } cases[] = {
        {"copy aside of the stored record", 1, 1},
        {"copy of the staged record", 2, 1},
        {"copy of the staged record and the copy back", 2, 2},
    };
    for (const auto& c : cases) {
        RegConfig next;
        fill(next, "replaced", {"k2"}, {});
        bool committed = true;
        {
            RegistryFaultsOff off;
            RegistryFaults::failKeyCopies(c.firstFailing, c.failing);
            EXPECT_FALSE(stagedSave(next, "cfg4\\Instance", &committed)) << c.label;
        }
        EXPECT_FALSE(committed) << c.label;
        // Recovery has to restore the record from whatever copies the failed commit left.
        EXPECT_TRUE(recoverRecords()) << c.label;
        EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"})) << c.label;
        RegConfig r;
        ASSERT_TRUE(load(r)) << c.label;
        EXPECT_STREQ(r.server.c_str(), "kept") << c.label;
        ASSERT_EQ(r.items.count(), 1) << c.label;
        EXPECT_STREQ(r.items[0]->name.c_str(), "k1") << c.label;
        EXPECT_EQ(r.notes.count(), 1) << c.label;
    }
}

TEST_F(RegistryRecordStorage, RecoveryAfterACommitStoppedAtAnyStepLeavesTheRecordWhole) {
    for (auto strategy : {RegistryKey::RenameStrategy::CopyOnly, RegistryKey::RenameStrategy::InPlace}) {
        StrategyGuard guard(strategy);
        const std::string label = strategy == RegistryKey::RenameStrategy::CopyOnly ? "copy" : "in place";
        RegConfig good;
        fill(good, "kept", {"k1"}, {"n"});
        ASSERT_TRUE(stagedSave(good));
        // Each step stops the rename one step later, until a save completes. The bound of 64 keeps
        // the loop finite.
        for (int step = 1;; ++step) {
            ASSERT_LT(step, 64) << label;
            // A save killed before its commit leaves its staging key too.
            t.setString("cfg4\\{{temp-context-0000abcd}}", "SERVER", "half");
            RegConfig next;
            fill(next, "replaced", {"k2"}, {});
            bool saved = false;
            {
                RegistryFaultsOff off;
                RegistryFaults::stopRenameBeforeStep(step);
                saved = stagedSave(next);
            }
            EXPECT_TRUE(recoverRecords()) << label << step;
            EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"})) << label << step;
            RegConfig r;
            ASSERT_TRUE(load(r)) << label << step;
            // Whatever the stopping point, the record must read back as wholly old or wholly new,
            // with items and notes matching the server value.
            const bool isNew = std::string(r.server.c_str()) == "replaced";
            EXPECT_TRUE(isNew || std::string(r.server.c_str()) == "kept") << label << step;
            ASSERT_EQ(r.items.count(), 1) << label << step;
            EXPECT_STREQ(r.items[0]->name.c_str(), isNew ? "k2" : "k1") << label << step;
            EXPECT_EQ(r.notes.count(), isNew ? 0 : 1) << label << step;
            // A completed save must have produced the new record, and it ends this strategy's
            // loop.
            if (saved) {
                EXPECT_TRUE(isNew) << label << step;
                break;
            }
            // A stopped commit that already left the new record in place needs the old record
            // restored before the next step.
            if (isNew) {
                ASSERT_TRUE(stagedSave(good));   // the old record back for the next step
            }
        }
    }
}

TEST_F(RegistryRecordStorage, RecoveryLeavesTheStagingKeyOfASaveUnderWayInThisProcess) {
    RegistryKey key;
    RegistrySerializerCrypto s(&key);
    ASSERT_NO_FATAL_FAILURE(beginStagedSave(key, s, true));
    // Recovery must leave alone a staging key belonging to a save still running in this process,
    // so the commit that follows still succeeds.
    EXPECT_TRUE(recoverRecords());
    EXPECT_TRUE(s.endStaged(ParamSerializer::kStagedCommit));
    EXPECT_TRUE(s.lastCommitSucceeded());
    EXPECT_EQ(t.getString("cfg4\\Instance", "SERVER"), "replaced");
    EXPECT_EQ(t.subkeys("cfg4"), (std::vector<std::string>{"Instance"}));
}
