/*
 * Tests how service instances get names: walkInstanceNames scans the running instances for a type
 * and chooseInstanceName keeps a given name, uses the bare type name or numbers it TYPE.n. It also
 * tests splitting a "TYPE:COMMAND" word, recognising temporary key names and ServiceFactoryTable.
 * The table keeps rows in order, finds them ignoring case and holds a bounded number of rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service/ServiceFactoryTable.h"
#include "core/service/ServiceNaming.h"

namespace {

// Builds one running-instance entry; multiple defaults to true.
InstanceNameView view(const char* type, const char* name, bool multiple = true) {
    return InstanceNameView{RcString(type), RcString(name), multiple};
}

// Returns "<refused>" when the walk refuses, otherwise the name chosen when no name is given (an
// empty RcString).
std::string nameFor(const char* type, const std::vector<InstanceNameView>& running, bool multiple = true) {
    const InstanceNaming n = walkInstanceNames(type, running);
    if (n.refused) return "<refused>";
    return chooseInstanceName(n, type, RcString(), multiple).c_str();
}

}  // namespace

// Each new instance takes the lowest free number, so with .0 and .2 running the next is .1.
TEST(ServiceNaming, NewInstancesTakeTheLowestFreeNumber) {
    struct Case {
        std::vector<InstanceNameView> running;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "VPNSSL_CLIENT.0"},
        {{view("VPNSSL_CLIENT", "VPNSSL_CLIENT.0")}, "VPNSSL_CLIENT.1"},
        {{view("VPNSSL_CLIENT", "VPNSSL_CLIENT.0"), view("VPNSSL_CLIENT", "VPNSSL_CLIENT.1")}, "VPNSSL_CLIENT.2"},
        // after deleting .1 the next one is .1 again
        {{view("VPNSSL_CLIENT", "VPNSSL_CLIENT.0"), view("VPNSSL_CLIENT", "VPNSSL_CLIENT.2")}, "VPNSSL_CLIENT.1"},
        // names out of list order: the walk starts again after each collision
        {{view("VPNSSL_CLIENT", "VPNSSL_CLIENT.2"), view("VPNSSL_CLIENT", "VPNSSL_CLIENT.1"),
          view("VPNSSL_CLIENT", "VPNSSL_CLIENT.0")},
         "VPNSSL_CLIENT.3"},
        {{view("VPNSSL_CLIENT", "VPNSSL_CLIENT.1")}, "VPNSSL_CLIENT.0"},
        // a name rebuilt from the registry in other letter case names the same key
        {{view("vpnssl_client", "vpnssl_client.0")}, "VPNSSL_CLIENT.1"},
        // other types and kept names do not count
        {{view("VPNSSL_SERVER", "VPNSSL_CLIENT.0"), view("VPNSSL_CLIENT", "mine")}, "VPNSSL_CLIENT.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(nameFor("VPNSSL_CLIENT", c.running), c.expected);
}

TEST(ServiceNaming, SecondInstanceOfSingleInstanceTypeIsRefused) {
    // A single-instance type takes the bare type name and is refused when one runs under the same
    // name in any letter case; a running instance of another type does not block it.
    EXPECT_EQ(nameFor("MANAGER", {}, false), "MANAGER");
    EXPECT_EQ(nameFor("MANAGER", {view("MANAGER", "MANAGER", false)}, false), "<refused>");
    EXPECT_EQ(nameFor("manager", {view("MANAGER", "MANAGER", false)}, false), "<refused>");
    EXPECT_EQ(nameFor("SNMP", {view("MANAGER", "MANAGER", false)}, false), "SNMP");
}

TEST(ServiceNaming, GivenNameIsKept) {
    const InstanceNaming n = walkInstanceNames("HTTPSRV", {view("HTTPSRV", "HTTPSRV.0")});
    // A given name wins over numbering even when TYPE.0 is taken.
    EXPECT_STREQ(chooseInstanceName(n, "HTTPSRV", RcString("web"), true).c_str(), "web");
}

// The word splits at its first colon, and only when that colon is within the first 40 characters.
// An empty type before the colon is accepted, and a word with no colon does not split.
TEST(ServiceNaming, ServicesWordSplitsAtAColonWithinFortyCharacters) {
    struct Case {
        std::string word;
        bool split;
        const char* type;
        const char* command;
    };
    const std::string t39(39, 'T'), t40(40, 'T');
    const Case cases[] = {
        {"VPNSSL_CLIENT:CREATE", true, "VPNSSL_CLIENT", "CREATE"},
        {"A:B:C", true, "A", "B:C"},
        {":CREATE", true, "", "CREATE"},
        {"LIST_RUNNING", false, "", ""},
        {t39 + ":X", true, t39.c_str(), "X"},   // colon is the 40th character
        {t40 + ":X", false, "", ""},             // colon is the 41st character
    };
    for (const Case& c : cases) {
        RcString type, command;
        ASSERT_EQ(splitServicesWord(c.word.c_str(), type, command), c.split) << c.word;
        if (!c.split) continue;
        EXPECT_STREQ(type.c_str(), c.type) << c.word;
        EXPECT_STREQ(command.c_str(), c.command) << c.word;
    }
}

// A temporary name needs a non-empty suffix of the expected characters and must end right after
// "}}": an empty suffix, a letter after key digits or trailing text all fail.
TEST(ServiceNaming, TemporaryKeyNamesOfStagedSavesAndRenames) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"{{temp-context-0a1b2c3d}}", true}, {"{{temp.key.1765552233}}", true},
        {"{{temp.mark.1765552233}}", true},
        {"{{temp-context-}}", false},         {"{{temp.key.12x}}", false},
        {"{{temp-context-0a1b2c3d}}x", false}, {"VPNSSL_CLIENT.0", false},
        {"NETWORK", false},                   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTemporaryKeyName(c.name), c.temporary) << c.name;
}

namespace {
// A factory that returns null, enough for tests that never call the factory.
Service* makeNothing() { return nullptr; }
}  // namespace

TEST(ServiceFactoryTable, KeepsRowsInOrderFindsIgnoringCaseAndHoldsAtMost62) {
    ServiceFactoryTable table;
    const char* const names[] = {"SNMP", "HTTPSRV", "MANAGER", "VPNSSL_CLIENT", "VPNSSL_SERVER"};
    for (const char* n : names) ASSERT_TRUE(table.add(n, makeNothing, false));
    ASSERT_EQ(table.count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(table.row(i).typeName, names[i]);
    EXPECT_EQ(table.find("vpnssl_server"), &table.row(4));
    EXPECT_EQ(table.find("SMTPSRV"), nullptr);
    // A name already present in other letter case, an empty name and a null factory are each
    // refused.
    EXPECT_FALSE(table.add("Manager", makeNothing, true));   // same name
    EXPECT_FALSE(table.add("", makeNothing, false));
    EXPECT_FALSE(table.add("X", nullptr, false));

    // Static, and filled completely before any add, so no reallocation moves the strings whose
    // c_str pointers the table receives.
    static std::vector<std::string> more;
    more.clear();
    // Builds names T5 through T62; the loop below adds T5 to T61, filling the table to 62 rows,
    // and T62 is kept for the refused add.
    for (int i = 5; i < ServiceFactoryTable::kMaxRows + 1; ++i) more.push_back("T" + std::to_string(i));
    for (int i = 5; i < ServiceFactoryTable::kMaxRows; ++i)
        EXPECT_TRUE(table.add(more[i - 5].c_str(), makeNothing, false));
    EXPECT_EQ(table.count(), 62);
    EXPECT_FALSE(table.add(more.back().c_str(), makeNothing, false));
    EXPECT_EQ(table.count(), 62);
}
