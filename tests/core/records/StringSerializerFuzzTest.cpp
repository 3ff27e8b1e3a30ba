// Feeds random and mutated record texts to the reader for a bounded time. Each input sits
// in a heap buffer of exactly its size with no NUL after it, so that a read past the end
// is caught by the address sanitizer in the host build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestRecords.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"

namespace {

using Rules = StringSerializer::ReadRules;

std::string textOf(ParamLoader& r) {
    RcString t = StringSerializer::toText(r);
    return std::string(t.c_str(), static_cast<size_t>(t.length()));  // NUL bytes included
}

std::vector<std::string> seedTexts() {
    std::vector<std::string> seeds;
    AllTypes a;
    a.number = 12345;
    a.flag = true;
    a.address = 0x0201a8c0;
    a.text = "some & <text>";
    a.key = "k";
    a.secret = "pw";
    for (int i = 0; i < 3; ++i) {
        TestItem* it = a.items.add();
        it->name = RcString(i);
        it->value = i;
    }
    a.mac[0] = 0xab;
    seeds.push_back(textOf(a));
    Outer o;
    DerivedMiddle* g = o.groups.add();
    g->name = "g";
    g->repVersion = 2;
    Middle* m = g->children.add();
    m->name = "m";
    m->items.add()->name = "leaf";
    seeds.push_back(textOf(o));
    DashBoardInfo d;
    d.linkUse.add()->prettyName = "lan";
    seeds.push_back(textOf(d));
    StringListParam s;
    s.strings.add()->value = "a";
    seeds.push_back(textOf(s));
    TreeNode t;
    TreeNode* c = t.children.add();
    c->name = "c";
    c->children.add()->children.add()->name = "leaf";
    seeds.push_back(textOf(t));
    return seeds;
}

const char* const kTokens[] = {
    "<", ">", "/", "/>", "\"", "=", " ", "\r\n", "&", "&amp;", "&quot;", "&lt", "<list name=\"ITEMS\">",
    "</list>", "<TEST_ITEM>", "</TEST_ITEM>", "<ALL_TYPES>", "</ALL_TYPES>", "<OUTER>",
    "<list name=\"GROUPS\">", "<DERIVED_MIDDLE>", "<list name=\"CHILDREN\">", "<MIDDLE>",
    "<integer name=\"NUMBER\">", "</integer>", "<boolean name=\"FLAG\">", " <ip name=\"ADDRESS\">",
    "</ip>", " <mac name=\"MAC\">", "</mac>", " <string name=\"TEXT\">", "</string>",
    "99999999999999999999", "-2147483649", "256", "255.255.255.255", "ff:ff:ff", "0x", "true",
    "false", "name", "name=", "\"a b\"", "<list name=\"LINK_USE\">", "<TREE_NODE>",
    "</TREE_NODE>", "<list name=\"CHILDREN\">",
};

std::string mutate(std::string s, std::mt19937& rng) {
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    int steps = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 7) {
        case 0:  // flip a byte
            if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
            break;
        case 1:  // insert a token
            s.insert(pick(s.size() + 1), kTokens[pick(sizeof kTokens / sizeof kTokens[0])]);
            break;
        case 2: {  // delete a run
            if (s.empty()) break;
            size_t at = pick(s.size());
            s.erase(at, 1 + pick(16));
            break;
        }
        case 3:  // cut the end
            s.resize(pick(s.size() + 1));
            break;
        case 4: {  // duplicate a slice
            if (s.empty()) break;
            size_t at = pick(s.size());
            size_t len = 1 + pick(64);
            s.insert(pick(s.size() + 1), s.substr(at, len));
            break;
        }
        case 5:  // a NUL or a high byte
            s.insert(pick(s.size() + 1), 1, (rng() & 1) ? '\0' : '\xe9');
            break;
        default: {  // random bytes
            size_t n = pick(24);
            std::string r;
            for (size_t k = 0; k < n; ++k) r += static_cast<char>(rng());
            s.insert(pick(s.size() + 1), r);
            break;
        }
        }
    }
    return s;
}

long g_fullLoads = 0;

// Reads up to a few records from the exactly-sized buffer; what loads fully must write a
// text that reads back to the same text.
template <class R>
void feed(const std::string& input, Rules rules) {
    std::unique_ptr<char[]> buf(new char[input.size() ? input.size() : 1]);
    std::memcpy(buf.get(), input.data(), input.size());
    StringSerializer s(buf.get(), input.size(), rules);
    for (int k = 0; k < 3; ++k) {
        R r;
        bool ok = s.load(r);
        std::string written = textOf(r);  // a partly filled record must still write
        if (!ok) break;
        ++g_fullLoads;
        R again;
        StringSerializer back(written.data(), written.size());
        ASSERT_TRUE(back.load(again)) << written;
        ASSERT_EQ(textOf(again), written);
    }
}

}  // namespace

TEST(StringSerializerFuzz, RandomAndMutatedTextsNeverCrashOrOverRead) {
#ifdef _WIN32
    const auto budget = std::chrono::milliseconds(1000);
#else
    const auto budget = std::chrono::milliseconds(3000);
#endif
    const uint32_t seed = 20261212u;
    std::mt19937 rng(seed);
    const std::vector<std::string> seeds = seedTexts();
    const auto start = std::chrono::steady_clock::now();
    long rounds = 0;
    while (std::chrono::steady_clock::now() - start < budget) {
        std::string input;
        if (rng() % 8 == 0) {
            size_t n = rng() % 64;
            for (size_t k = 0; k < n; ++k) input += static_cast<char>(rng());
        } else {
            input = mutate(seeds[rng() % seeds.size()], rng);
            if (rng() % 4 == 0) input += mutate(seeds[rng() % seeds.size()], rng);
        }
        Rules rules = (rng() & 1) ? Rules::kTray : Rules::kService;
        SCOPED_TRACE(input);
        feed<AllTypes>(input, rules);
        feed<Outer>(input, rules);
        feed<DashBoardInfo>(input, rules);
        feed<StringListParam>(input, rules);
        feed<TreeNode>(input, rules);
        if (::testing::Test::HasFatalFailure()) break;
        ++rounds;
    }
    EXPECT_GT(rounds, 0) << "seed " << seed;
    std::printf("%ld inputs, %ld records read whole\n", rounds, g_fullLoads);
}

TEST(StringSerializerFuzz, EveryPrefixOfAValidTextIsSafe) {
    for (const std::string& seed : seedTexts()) {
        for (size_t n = 0; n <= seed.size(); ++n) {
            feed<AllTypes>(seed.substr(0, n), Rules::kService);
            feed<Outer>(seed.substr(0, n), Rules::kTray);
        }
    }
}
