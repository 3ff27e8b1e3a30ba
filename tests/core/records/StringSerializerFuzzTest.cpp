// Feeds random and mutated record texts to the reader: a fixed number of inputs drawn from
// a fixed seed, so that a run can be repeated exactly (CV_FUZZ_SEED=<number> replays another
// seed). Each input sits in a heap buffer of exactly its size with no NUL after it, so that
// a read past the end is caught by the address sanitizer in the host build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

template <class R>
long feed(const std::string& input, Rules rules);

// A valid record text and the feed of its own record type.
struct SeedText {
    std::string text;
    long (*feed)(const std::string& input, Rules rules);
};

std::vector<SeedText> seedTexts() {
    std::vector<SeedText> seeds;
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
    seeds.push_back({textOf(a), feed<AllTypes>});
    Outer o;
    DerivedMiddle* g = o.groups.add();
    g->name = "g";
    g->repVersion = 2;
    Middle* m = g->children.add();
    m->name = "m";
    m->items.add()->name = "leaf";
    seeds.push_back({textOf(o), feed<Outer>});
    DashBoardInfo d;
    d.linkUse.add()->prettyName = "lan";
    seeds.push_back({textOf(d), feed<DashBoardInfo>});
    StringListParam s;
    s.strings.add()->value = "a";
    seeds.push_back({textOf(s), feed<StringListParam>});
    TreeNode t;
    TreeNode* c = t.children.add();
    c->name = "c";
    c->children.add()->children.add()->name = "leaf";
    seeds.push_back({textOf(t), feed<TreeNode>});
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

// A record that loaded whole writes a text that reads back to the same text.
template <class R>
void expectRereads(const std::string& written) {
    R again;
    StringSerializer back(written.data(), written.size());
    ASSERT_TRUE(back.load(again)) << written;
    ASSERT_EQ(textOf(again), written);
}

// Reads up to a few records from the exactly-sized buffer and checks each that loads
// whole. Returns how many loaded whole.
template <class R>
long feed(const std::string& input, Rules rules) {
    long whole = 0;
    std::unique_ptr<char[]> buf(new char[input.size() ? input.size() : 1]);
    std::memcpy(buf.get(), input.data(), input.size());
    StringSerializer s(buf.get(), input.size(), rules);
    for (int k = 0; k < 3; ++k) {
        R r;
        bool ok = s.load(r);
        std::string written = textOf(r);  // a partly filled record must still write
        if (!ok) break;
        ++whole;
        expectRereads<R>(written);
        if (::testing::Test::HasFatalFailure()) break;
    }
    return whole;
}

// The seed of the random loop: CV_FUZZ_SEED when set (a decimal number), else a fixed one.
bool fuzzSeed(uint32_t& seed) {
    seed = 20261212u;
    const char* env = std::getenv("CV_FUZZ_SEED");
    if (!env) return true;
    if (*env < '0' || *env > '9') return false;  // no sign, no blank
    char* end = nullptr;
    unsigned long long v = std::strtoull(env, &end, 10);
    if (*end || v > 0xffffffffULL) return false;
    seed = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

TEST(StringSerializerFuzz, RandomAndMutatedTextsNeverCrashOrOverRead) {
    const long kInputs = 30000;
    uint32_t seed = 0;
    ASSERT_TRUE(fuzzSeed(seed)) << "CV_FUZZ_SEED must be a decimal number below 2^32";
    std::printf("fuzz seed %lu (set CV_FUZZ_SEED=%lu to repeat this run)\n",
                static_cast<unsigned long>(seed), static_cast<unsigned long>(seed));
    std::fflush(stdout);
    SCOPED_TRACE("CV_FUZZ_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::string> seeds;
    for (const SeedText& t : seedTexts()) seeds.push_back(t.text);
    long whole = 0;
    for (long round = 0; round < kInputs; ++round) {
        std::string input;
        if (rng() % 8 == 0) {
            size_t n = rng() % 64;
            for (size_t k = 0; k < n; ++k) input += static_cast<char>(rng());
        } else {
            input = mutate(seeds[rng() % seeds.size()], rng);
            if (rng() % 4 == 0) input += mutate(seeds[rng() % seeds.size()], rng);
        }
        Rules rules = (rng() & 1) ? Rules::kTray : Rules::kService;
        whole += feed<AllTypes>(input, rules);
        whole += feed<Outer>(input, rules);
        whole += feed<DashBoardInfo>(input, rules);
        whole += feed<StringListParam>(input, rules);
        whole += feed<TreeNode>(input, rules);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "input " << round << " of the run: " << ::testing::PrintToString(input);
            break;
        }
    }
    // Mutations leave some texts valid, so the write-and-read-back check runs too.
    EXPECT_GT(whole, 0);
    std::printf("%ld inputs, %ld records read whole\n", kInputs, whole);
}

// A text cut anywhere before the end of its record's closing tag is incomplete: it is read
// without harm and does not load. Cut after it (only the closing line end missing), it is
// the whole record.
TEST(StringSerializerFuzz, EveryPrefixIsSafeAndLoadsOnlyWithTheClosingTag) {
    for (const SeedText& seed : seedTexts()) {
        const size_t recordEnd = seed.text.rfind('>') + 1;
        ASSERT_EQ(seed.text.substr(recordEnd), "\r\n");
        for (size_t n = 0; n <= seed.text.size(); ++n) {
            const std::string prefix = seed.text.substr(0, n);
            for (Rules rules : {Rules::kService, Rules::kTray})
                EXPECT_EQ(seed.feed(prefix, rules), n >= recordEnd ? 1 : 0)
                    << ::testing::PrintToString(prefix);
            feed<AllTypes>(prefix, Rules::kService);
            feed<Outer>(prefix, Rules::kTray);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}
