/*
 * Tests RegistryKey against a scratch registry tree from TestRegistryRoot. The root's abs and rel
 * give full and root-relative paths, and its helpers read and write the tree directly to check
 * what the key did. The tests cover typed reads and writes and the defaults given for missing or
 * other-typed values, how open builds and clears the path, access rights, enumeration, deletion
 * and clearRegistryKey. renameKey is run under each RenameStrategy through a parameterised suite.
 * RegistryFaults stops a rename before a chosen step or makes key copies fail, after which
 * recoverInterruptedRenames must leave the old or the new record whole, with no temporary key
 * left.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/TestRegistryRoot.h"

namespace {

// Goes through c_str(), so a std::string holding a NUL would be cut there.
RcString rc(const std::string& s) { return RcString(s.c_str()); }

std::vector<std::string> listOf(const StringList& l) {
    std::vector<std::string> out;
    // Copies length() bytes so names are compared whole.
    for (int i = 0; i < l.count(); ++i) out.emplace_back(l[i].c_str(), l[i].length());
    return out;
}

// A small record at `sub` that tells whose it is: values NAME=tag and ONLY_<tag>, and
// a subkey LIST\<tag> with N=tag.
void makeRecord(const TestRegistryRoot& t, const std::string& sub, const std::string& tag) {
    // Three separate writes make up the record, so a copy that stops partway leaves something
    // recordAt reports as "half".
    t.setString(sub, "NAME", tag);
    t.setDword(sub, ("ONLY_" + tag).c_str(), 1);
    t.setString(sub + "\\LIST\\" + tag, "N", tag);
}

// The tag of the record at `sub` when it is whole; "" when there is no key; "half" when
// the key holds anything else.
std::string recordAt(const TestRegistryRoot& t, const std::string& sub) {
    // A missing key reads as "" so recovery results can tell "no record" apart from a broken one.
    if (!t.exists(sub)) return "";
    const std::string tag = t.getString(sub, "NAME");
    auto values = t.values(sub);
    // Values are sorted because their enumeration order is not the order they were written in.
    std::sort(values.begin(), values.end());
    // Whole means exactly the NAME and ONLY_<tag> values, a single subkey LIST, and under it only
    // <tag> with N equal to the tag; an empty tag counts as half.
    const bool whole = !tag.empty() && values == std::vector<std::string>{"NAME", "ONLY_" + tag} &&
                       t.subkeys(sub) == std::vector<std::string>{"LIST"} &&
                       t.subkeys(sub + "\\LIST") == std::vector<std::string>{tag} &&
                       t.getString(sub + "\\LIST\\" + tag, "N") == tag;
    return whole ? tag : "half";
}

bool recover(const TestRegistryRoot& t, const std::string& sub) {
    RegistryKey parent;
    // Opens the parent with write access and without creating it; && skips recovery when the
    // parent cannot be opened.
    return parent.open(rc(t.abs(sub)), false, true) && recoverInterruptedRenames(parent);
}

}  // namespace

// A fresh key is closed, rooted at HKEY_CURRENT_USER, and has an empty path.
TEST(RegistryKey, ConstructedClosedOnCurrentUserWithEmptyPath) {
    RegistryKey key;
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(key.root(), HKEY_CURRENT_USER);
    EXPECT_TRUE(key.path().isEmpty());
}

TEST(RegistryKey, WritesAndReadsTypedValues) {
    TestRegistryRoot t;
    RegistryKey key;
    // The second argument true creates the key and the third gives write access, as the read-only
    // and missing-key tests below bear out.
    ASSERT_TRUE(key.open(rc(t.abs("Values")), true, true));
    ASSERT_TRUE(key.writeString("NAME", RcString("Conexão")));
    ASSERT_TRUE(key.writeDword("PORT", 443));
    ASSERT_TRUE(key.writeDword("BIG", 0xFFFFFFFFu));
    // A null name writes the key's default value, which a null or an empty name reads back below.
    ASSERT_TRUE(key.writeString(nullptr, RcString("default")));
    // An empty string is still stored and must read back empty, not fail.
    ASSERT_TRUE(key.writeString("EMPTY", RcString()));
    ASSERT_TRUE(key.writeExpandString("EXP", RcString("%SystemRoot%\\x.exe")));

    // The helper fills type, so each check also proves which registry type the writer chose.
    DWORD type = 0;
    EXPECT_EQ(t.getString("Values", "NAME", &type), "Conexão");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(t.getString("Values", "EXP", &type), "%SystemRoot%\\x.exe");   // not expanded
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(t.getDword("Values", "PORT", &type), 443u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

    EXPECT_STREQ(key.readString("NAME").c_str(), "Conexão");
    EXPECT_EQ(key.readDword("PORT"), 443u);
    // 0xFFFFFFFF must come back unchanged, with no sign change on the way.
    EXPECT_EQ(key.readDword("BIG"), 0xFFFFFFFFu);
    EXPECT_STREQ(key.readString(nullptr).c_str(), "default");
    EXPECT_STREQ(key.readString("").c_str(), "default");
    EXPECT_TRUE(key.readString("EMPTY").isEmpty());
}

TEST(RegistryKey, ReadsOfMissingOrOtherTypedValuesGiveDefaults) {
    TestRegistryRoot t;
    t.setString("K", "TEXT", "123");
    t.setDword("K", "NUM", 7);
    const unsigned char bin[4] = {1, 2, 3, 4};
    t.setRaw("K", "BIN", REG_BINARY, bin, sizeof bin);
    // Nine bytes: the eight characters plus their NUL.
    t.setRaw("K", "EXP", REG_EXPAND_SZ, "%TEMP%\\x", 9);
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("K")), false, false));
    // A REG_SZ holding "123" reads as 0 through readDword: reads never convert between types.
    EXPECT_EQ(key.readDword("TEXT"), 0u);
    EXPECT_TRUE(key.readString("NUM").isEmpty());
    EXPECT_TRUE(key.readString("BIN").isEmpty());
    EXPECT_EQ(key.readDword("BIN"), 0u);
    EXPECT_TRUE(key.readString("MISSING").isEmpty());
    EXPECT_EQ(key.readDword("MISSING"), 0u);
    EXPECT_STREQ(key.readString("EXP").c_str(), "%TEMP%\\x");   // not expanded
}

TEST(RegistryKey, StringReadEndsEvenWhenStoredWithoutTerminator) {
    TestRegistryRoot t;
    // Each byte count leaves out any NUL, so the reader must end the string itself; "ab\0cd" shows
    // reading stops at the first NUL.
    const struct { const char* name; const char* bytes; DWORD size; const char* expected; } cases[] = {
        {"NoNul", "abcdef", 6, "abcdef"},
        {"OneByte", "z", 1, "z"},
        {"EmbeddedNul", "ab\0cd", 5, "ab"},
        {"OnlyNul", "\0", 1, ""},
        {"Long", "0123456789012345678901234567890123456789", 40,
         "0123456789012345678901234567890123456789"},
    };
    for (const auto& c : cases) t.setRaw("K", c.name, REG_SZ, c.bytes, c.size);
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("K")), false, false));
    for (const auto& c : cases) {
        RcString s = key.readString(c.name);
        EXPECT_STREQ(s.c_str(), c.expected) << c.name;
        // length() must match strlen, so no stored bytes past the end are counted.
        EXPECT_EQ(s.length(), static_cast<int>(strlen(c.expected))) << c.name;
    }
}

TEST(RegistryKey, FailedOpenClosesTheKeyClearsThePathAndNextRelativeOpenStartsAtTheRoot) {
    TestRegistryRoot t;
    t.createKey("A\\B");
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("A")), false, true));
    // "Missing" is relative to the open key A and does not exist, and create is false, so the open
    // fails.
    EXPECT_FALSE(key.open("Missing", false, true));
    EXPECT_FALSE(key.isOpen());
    EXPECT_TRUE(key.path().isEmpty());
    // Relative now means from the root.
    ASSERT_TRUE(key.open(rc(t.rel("A\\B")), false, false));
    EXPECT_STREQ(key.path().c_str(), t.rel("A\\B").c_str());
}

TEST(RegistryKey, RelativeOpenAppendsToThePathOfTheOpenKey) {
    TestRegistryRoot t;
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("A\\B")), true, true));
    EXPECT_STREQ(key.path().c_str(), t.rel("A\\B").c_str());
    // "C" is relative, so it is appended to A\B and created because create is true.
    ASSERT_TRUE(key.open("C", true, true));
    EXPECT_STREQ(key.path().c_str(), t.rel("A\\B\\C").c_str());
    ASSERT_TRUE(key.writeDword("HERE", 1));
    EXPECT_EQ(t.getDword("A\\B\\C", "HERE"), 1u);
    // After close, a relative path is taken from the root.
    key.close();
    // close keeps the path for reading, but the next relative open at 572 starts from the root,
    // not from A\B\C.
    EXPECT_STREQ(key.path().c_str(), t.rel("A\\B\\C").c_str());
    ASSERT_TRUE(key.open(rc(t.rel("A")), false, false));
    EXPECT_STREQ(key.path().c_str(), t.rel("A").c_str());
}

TEST(RegistryKey, OpenWithoutWriteGivesReadOnlyAccess) {
    TestRegistryRoot t;
    t.createKey("R");
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("R")), false, false));
    // Writes through a read-only handle fail and store nothing, as the check that X still reads 0
    // confirms.
    EXPECT_FALSE(key.writeDword("X", 5));
    EXPECT_FALSE(key.writeString("S", RcString("s")));
    EXPECT_FALSE(key.writeExpandString("E", RcString("e")));
    EXPECT_EQ(t.getDword("R", "X"), 0u);
    // Opening the same key again with write access is enough to allow the write.
    ASSERT_TRUE(key.open(rc(t.abs("R")), false, true));
    EXPECT_TRUE(key.writeDword("X", 5));
    EXPECT_EQ(t.getDword("R", "X"), 5u);
}

TEST(RegistryKey, WritesReportWhetherTheValueWasStored) {
    TestRegistryRoot t;
    RegistryKey key;
    EXPECT_FALSE(key.writeDword("X", 1));   // no key open
    ASSERT_TRUE(key.open(rc(t.abs("W")), true, true));
    ASSERT_TRUE(key.writeDword("X", 1));
    RegistryFaultsOff off;
    // The failure is set for lower-case "x" yet hits "X", while "Y" is still written; X keeps its
    // earlier 1.
    RegistryFaults::failValueWrites("x");   // names compare as the registry compares them
    EXPECT_FALSE(key.writeDword("X", 2));
    EXPECT_FALSE(key.writeString("X", RcString("t")));
    EXPECT_FALSE(key.writeExpandString("X", RcString("t")));
    EXPECT_TRUE(key.writeDword("Y", 3));
    EXPECT_EQ(t.getDword("W", "X"), 1u);
    EXPECT_EQ(t.getDword("W", "Y"), 3u);
}

TEST(RegistryKey, EnumeratesSubkeysAndValues) {
    TestRegistryRoot t;
    t.createKey("E\\one");
    t.createKey("E\\two\\deep");
    t.createKey("E\\Três");
    t.setDword("E", "V1", 1);
    t.setString("E", "V2", "x");
    t.setString("E", nullptr, "default");
    const std::string longName(300, 'v');
    t.setDword("E", longName.c_str(), 3);
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("E")), false, false));
    StringList names;
    // The list starts with a stale entry that must not survive, so each enumeration replaces the
    // list instead of appending to it.
    names.add("stale");
    key.enumSubkeys(names);
    auto subs = listOf(names);
    std::sort(subs.begin(), subs.end());
    // "Três" sorts first because std::string compares bytes and 'T' comes before the lower-case
    // letters.
    EXPECT_EQ(subs, (std::vector<std::string>{"Três", "one", "two"}));
    key.enumValues(names);
    auto vals = listOf(names);
    std::sort(vals.begin(), vals.end());
    // The default value shows up as "", and the 300-character name must come back whole.
    EXPECT_EQ(vals, (std::vector<std::string>{"", "V1", "V2", longName}));
}

TEST(RegistryKey, DeletesValuesAndSubkeysWithoutChildren) {
    TestRegistryRoot t;
    t.createKey("D\\leaf");
    t.createKey("D\\branch\\twig");
    t.setDword("D", "V", 1);
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("D")), false, true));
    EXPECT_TRUE(key.deleteValue("V"));
    // Deleting a value that is already gone reports false.
    EXPECT_FALSE(key.deleteValue("V"));
    // leaf has no children, so deleteSubkey is enough; branch has twig under it and needs
    // deleteSubkeyTree.
    EXPECT_TRUE(key.deleteSubkey("leaf"));
    EXPECT_FALSE(t.exists("D\\leaf"));
    EXPECT_FALSE(key.deleteSubkey("missing"));
    EXPECT_TRUE(key.hasSubkey("BRANCH"));   // the registry ignores letter case
    EXPECT_FALSE(key.hasSubkey("leaf"));
    EXPECT_TRUE(key.deleteSubkeyTree("branch"));
    EXPECT_FALSE(t.exists("D\\branch"));
    // An empty name is refused, so the open key itself is never deleted through this call.
    EXPECT_FALSE(key.deleteSubkeyTree(""));
    EXPECT_TRUE(t.exists("D"));
}

TEST(RegistryKey, ClearingAKeyLeavesItPresentOpenAndEmpty) {
    TestRegistryRoot t;
    t.createKey("C\\a\\b\\c");
    t.createKey("C\\d");
    t.setDword("C", "V", 1);
    t.setString("C", nullptr, "default");
    t.setDword("C\\a\\b", "W", 2);
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("C")), false, true));
    // Removes nested subkeys, plain values and the default value, yet keeps the key, its handle
    // and its path, so the write at 665 still lands in C.
    clearRegistryKey(key);
    EXPECT_TRUE(key.isOpen());
    EXPECT_STREQ(key.path().c_str(), t.rel("C").c_str());
    EXPECT_TRUE(t.exists("C"));
    EXPECT_TRUE(t.subkeys("C").empty());
    EXPECT_TRUE(t.values("C").empty());
    ASSERT_TRUE(key.writeDword("AFTER", 3));
    EXPECT_EQ(t.getDword("C", "AFTER"), 3u);
}

class RegistryKeyRename : public ::testing::TestWithParam<RegistryKey::RenameStrategy> {
protected:
    // The guard is built from the test parameter and selects the rename strategy for each test in
    // the suite.
    RegistryKeyRename() : strategy_(GetParam()) {}
    // With the two values instantiated below, this is true only for CopyOnly.
    bool copyOnly() const { return GetParam() != RegistryKey::RenameStrategy::InPlace; }
    TestRegistryRoot t;

private:
    StrategyGuard strategy_;
};

// Values and nested subkeys move together, the handle follows to P\New, and nothing is left beside
// New under P.
TEST_P(RegistryKeyRename, MovesTheWholeTreeAndStaysOpenAtTheNewPath) {
    t.setString("P\\Old", "NAME", "old");
    t.setDword("P\\Old\\LIST\\0000", "N", 1);
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("P\\Old")), false, true));
    ASSERT_TRUE(key.renameKey(rc(t.abs("P\\New"))));
    EXPECT_STREQ(key.path().c_str(), t.rel("P\\New").c_str());
    EXPECT_FALSE(t.exists("P\\Old"));
    EXPECT_EQ(t.getString("P\\New", "NAME"), "old");
    EXPECT_EQ(t.getDword("P\\New\\LIST\\0000", "N"), 1u);
    ASSERT_TRUE(key.writeDword("AFTER", 9));
    EXPECT_EQ(t.getDword("P\\New", "AFTER"), 9u);
    EXPECT_EQ(t.subkeys("P"), (std::vector<std::string>{"New"}));
}

// Whatever only the old target held, a value or a subkey, must be gone afterwards, not merged into
// the moved key.
TEST_P(RegistryKeyRename, ReplacesAnExistingTargetWhole) {
    t.setString("P\\Old", "NAME", "old");
    t.setString("P\\New", "NAME", "target");
    t.setString("P\\New", "ONLY_IN_TARGET", "x");
    t.createKey("P\\New\\SUB");
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("P\\Old")), false, true));
    ASSERT_TRUE(key.renameKey(rc(t.abs("P\\New"))));
    EXPECT_EQ(t.getString("P\\New", "NAME"), "old");
    DWORD type = 0;
    // type stays 0 when the value is missing, which is what the next check relies on.
    t.getString("P\\New", "ONLY_IN_TARGET", &type);
    EXPECT_EQ(type, 0u);
    EXPECT_FALSE(t.exists("P\\New\\SUB"));
    EXPECT_EQ(t.subkeys("P"), (std::vector<std::string>{"New"}));
}

// The in-place strategy cannot move a key to another parent and must fail leaving both places as
// they were, while the copy strategy succeeds. Neither may leave a temporary key in either parent.
TEST_P(RegistryKeyRename, MovingToAnotherParentNeedsTheCopy) {
    t.setString("A\\B\\Old", "NAME", "old");
    t.createKey("A\\C");
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("A\\B\\Old")), false, true));
    bool moved = key.renameKey(rc(t.abs("A\\C\\New")));
    EXPECT_EQ(moved, copyOnly());
    if (moved) {
        EXPECT_EQ(t.getString("A\\C\\New", "NAME"), "old");
        EXPECT_FALSE(t.exists("A\\B\\Old"));
        EXPECT_STREQ(key.path().c_str(), t.rel("A\\C\\New").c_str());
    } else {
        EXPECT_EQ(t.getString("A\\B\\Old", "NAME"), "old");
        EXPECT_FALSE(t.exists("A\\C\\New"));
        EXPECT_TRUE(key.isOpen());
        EXPECT_STREQ(key.path().c_str(), t.rel("A\\B\\Old").c_str());
    }
    EXPECT_FALSE(hasTemporaryKey(t.subkeys("A\\B")));
    EXPECT_FALSE(hasTemporaryKey(t.subkeys("A\\C")));
}

TEST_P(RegistryKeyRename, KeepsAccentedNamesAsTheSystemCodePageSpellsThem) {
    // "Serviço É" and "Conexão" in the system code page, like every other key name here.
    // (Each rename moves the key towards the front of its parent's list; see
    // AutomaticRenameKeepsEverySibling for the other direction.)
    const std::string oldName = "Servi\xe7o \xc9";
    const std::string newName = "Conex\xe3o";
    t.setString("P\\" + oldName, "NAME", "v");
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("P\\" + oldName)), false, true));
    ASSERT_TRUE(key.renameKey(rc(t.abs("P\\" + newName))));
    EXPECT_EQ(t.subkeys("P"), (std::vector<std::string>{newName}));
    EXPECT_EQ(t.getString("P\\" + newName, "NAME"), "v");
    // And back to an accented name that exists already.
    t.setString("P\\" + oldName, "NAME", "w");
    ASSERT_TRUE(key.open(rc(t.abs("P\\" + oldName)), false, true));
    ASSERT_TRUE(key.renameKey(rc(t.abs("P\\" + newName))));
    EXPECT_EQ(t.subkeys("P"), (std::vector<std::string>{newName}));
    EXPECT_EQ(t.getString("P\\" + newName, "NAME"), "w");
}

TEST_P(RegistryKeyRename, RefusesTargetsThatWouldLoseTheKey) {
    t.setString("P\\Old", "NAME", "old");
    t.createKey("P\\Old\\Sub");
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("P\\Old")), false, true));
    // Into its own subtree, over its own parent, relative or malformed names.
    const std::string refused[] = {t.abs("P\\Old\\Sub"), t.abs("P\\Old\\Sub\\Deeper"), t.abs("P"),
                                   "New", "\\", t.abs("P\\New") + "\\", "\\" + t.rel("P") + "\\\\New"};
    for (const auto& target : refused) {
        EXPECT_FALSE(key.renameKey(rc(target))) << target;
        EXPECT_EQ(t.getString("P\\Old", "NAME"), "old") << target;
        EXPECT_TRUE(t.exists("P\\Old\\Sub")) << target;
        EXPECT_STREQ(key.path().c_str(), t.rel("P\\Old").c_str()) << target;
    }
    // Onto itself: nothing to do, nothing lost.
    EXPECT_TRUE(key.renameKey(rc(t.abs("P\\Old"))));
    EXPECT_EQ(t.getString("P\\Old", "NAME"), "old");
    EXPECT_TRUE(key.renameKey(rc(t.abs("P\\OLD"))));
    EXPECT_EQ(t.getString("P\\Old", "NAME"), "old");
}

TEST_P(RegistryKeyRename, FailsWhenNoKeyIsOpen) {
    RegistryKey key;
    // With no key open there is nothing to rename, and the target must not be created as a side
    // effect.
    EXPECT_FALSE(key.renameKey(rc(t.abs("P\\New"))));
    EXPECT_FALSE(t.exists("P\\New"));
}

TEST_P(RegistryKeyRename, RenameStoppedAtAnyStepIsSettledByRecoveryWithNothingLost) {
    // Each step stops the rename one step later than the last until a run completes; a fresh
    // prefix such as T3 or N3 keeps each run's keys apart.
    for (const bool withTarget : {true, false}) {
        int stops = 0;
        for (int step = 1;; ++step) {
            // Bounds the loop in case a rename never ends.
            ASSERT_LT(step, 64) << "the rename never ended";
            const std::string p = (withTarget ? "T" : "N") + std::to_string(step);
            const std::string where = p + (withTarget ? " (over a target)" : " (no target)");
            makeRecord(t, p + "\\Old", "new");
            if (withTarget) makeRecord(t, p + "\\New", "old");
            RegistryKey key;
            ASSERT_TRUE(key.open(rc(t.abs(p + "\\Old")), false, true));
            bool done = false;
            {
                RegistryFaultsOff off;
                RegistryFaults::stopRenameBeforeStep(step);
                done = key.renameKey(rc(t.abs(p + "\\New")));
            }
            EXPECT_TRUE(recover(t, p)) << where;
            EXPECT_FALSE(hasTemporaryKey(t.subkeys(p))) << where;
            const std::string now = recordAt(t, p + "\\New");
            if (done) {
                EXPECT_EQ(now, "new") << where;
                EXPECT_FALSE(t.exists(p + "\\Old")) << where;
                break;
            }
            ++stops;
            // Old or new, never half; the moved key stays whole until it is at its new place.
            EXPECT_TRUE(now == "new" || now == (withTarget ? "old" : "")) << where << ": " << now;
            // Whenever Old still exists it must be the whole moved record; once it is gone, the
            // record must already be whole at New.
            if (t.exists(p + "\\Old")) {
                EXPECT_EQ(recordAt(t, p + "\\Old"), "new") << where;
            } else {
                EXPECT_EQ(now, "new") << where;
            }
        }
        // Stopping before step 1 must leave the rename undone, so more than one stop point is
        // required: at least 5 over a target and 3 without one.
        EXPECT_GE(stops, withTarget ? 5 : 3);
    }
}

// The name generator labels each run by strategy instead of by index.
INSTANTIATE_TEST_SUITE_P(Strategies, RegistryKeyRename,
                         ::testing::Values(RegistryKey::RenameStrategy::InPlace,
                                           RegistryKey::RenameStrategy::CopyOnly),
                         [](const ::testing::TestParamInfo<RegistryKey::RenameStrategy>& info) {
                             return info.param == RegistryKey::RenameStrategy::InPlace
                                        ? std::string("RegRenameKey")
                                        : std::string("CopyFallback");
                         });

// Moving a key to a name that sorts just after its old one, with siblings on both sides
// (the case that Wine's RegRenameKey gets wrong).
TEST(RegistryKey, AutomaticRenameKeepsEverySibling) {
    // C goes to D and A to B, each a name sorting just after the old one, with siblings on both
    // sides; all four records must survive under the expected names.
    StrategyGuard automatic(RegistryKey::RenameStrategy::Automatic);
    TestRegistryRoot t;
    for (const char* name : {"A", "C", "E", "G"}) t.setString(std::string("P\\") + name, "NAME", name);
    RegistryKey key;
    ASSERT_TRUE(key.open(rc(t.abs("P\\C")), false, true));
    ASSERT_TRUE(key.renameKey(rc(t.abs("P\\D"))));
    ASSERT_TRUE(key.open(rc(t.abs("P\\A")), false, true));
    ASSERT_TRUE(key.renameKey(rc(t.abs("P\\B"))));
    auto names = t.subkeys("P");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B", "D", "E", "G"}));
    EXPECT_EQ(t.getString("P\\B", "NAME"), "A");
    EXPECT_EQ(t.getString("P\\D", "NAME"), "C");
    EXPECT_EQ(t.getString("P\\E", "NAME"), "E");
    EXPECT_EQ(t.getString("P\\G", "NAME"), "G");
}

TEST(RegistryKey, CopyRenameWhoseCopyFailsLeavesBothKeysWhole) {
    // firstFailing picks which key copy fails first, counted from 1, and failing gives how many in
    // a row fail.
    StrategyGuard copy(RegistryKey::RenameStrategy::CopyOnly);
    const struct {
        const char* label;
        bool withTarget;
        int firstFailing, failing;   // key copies, counted from 1
        bool leftForRecovery;
    } cases[] = {
        {"copy aside of the target", true, 1, 1, false},
        {"copy of the moved key", true, 2, 1, false},
        {"copy of the moved key and the copy back", true, 2, 2, true},
        {"copy of the moved key, no target", false, 1, 1, false},
    };
    for (const auto& c : cases) {
        TestRegistryRoot t;
        makeRecord(t, "P\\Old", "new");
        if (c.withTarget) makeRecord(t, "P\\New", "old");
        RegistryKey key;
        ASSERT_TRUE(key.open(rc(t.abs("P\\Old")), false, true));
        {
            RegistryFaultsOff off;
            RegistryFaults::failKeyCopies(c.firstFailing, c.failing);
            // Every case fails the rename, yet the key stays open at Old and the record there
            // stays whole.
            EXPECT_FALSE(key.renameKey(rc(t.abs("P\\New")))) << c.label;
        }
        EXPECT_TRUE(key.isOpen()) << c.label;
        EXPECT_STREQ(key.path().c_str(), t.rel("P\\Old").c_str()) << c.label;
        EXPECT_EQ(recordAt(t, "P\\Old"), "new") << c.label;
        EXPECT_EQ(hasTemporaryKey(t.subkeys("P")), c.leftForRecovery) << c.label;
        // Only when the copy back also failed is a temporary key left; a recovery whose copy fails
        // keeps it, and a later unhindered recovery clears it.
        if (c.leftForRecovery) {
            {
                RegistryFaultsOff off;
                RegistryFaults::failKeyCopies(1);   // a recovery that cannot put it back either
                EXPECT_FALSE(recover(t, "P")) << c.label;
            }
            EXPECT_TRUE(hasTemporaryKey(t.subkeys("P"))) << c.label;
            EXPECT_TRUE(recover(t, "P")) << c.label;
        }
        // The target keeps its earlier record, or stays absent when there was none.
        EXPECT_EQ(recordAt(t, "P\\New"), c.withTarget ? "old" : "") << c.label;
        EXPECT_FALSE(hasTemporaryKey(t.subkeys("P"))) << c.label;
    }
}

// Recovery removes an aside key whose journal has gone and a mark that names no target, but keeps
// a key whose name does not follow the rename pattern, and leaves ordinary records untouched.
TEST(RegistryKey, RecoveryDeletesAsideKeysOfEndedRenamesAndLeavesOtherKeys) {
    TestRegistryRoot t;
    makeRecord(t, "P\\Rec", "rec");
    t.setString("P\\{{temp.key.7}}", "NAME", "aside");        // its journal had gone
    t.setString("P\\{{temp.mark.8}}", "STATE", "not a journal");   // no target named: never begun
    t.createKey("P\\{{temp.key.x}}");                            // not a name renames use
    EXPECT_TRUE(recover(t, "P"));
    auto names = t.subkeys("P");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Rec", "{{temp.key.x}}"}));
    EXPECT_EQ(recordAt(t, "P\\Rec"), "rec");
}
