#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/records/ParamList.h"
#include "core/records/SmallRecords.h"
#include "core/registry/win/RegistryKey.h"
#include "core/registry/win/RegistrySerializerCrypto.h"
#include "core/registry/win/TestRegistryRoot.h"

namespace {

RcString rc(const std::string& s) { return RcString(s.c_str()); }

// Field-by-field comparison over the record's tables (base tables first), lists included.
void expectSameRecord(ParamLoader& a, ParamLoader& b, const std::string& where) {
    ASSERT_STREQ(a.tag(), b.tag()) << where;
    std::vector<const FieldTable*> chain;
    for (const FieldTable* t = &a.fieldTable(); t; t = t->base) chain.insert(chain.begin(), t);
    for (const FieldTable* t : chain) {
        for (int i = 0; i < t->count; ++i) {
            const FieldDesc& row = t->rows[i];
            const std::string at = where + "." + row.name;
            switch (row.type) {
            case kFieldInt: EXPECT_EQ(*a.intMember(row), *b.intMember(row)) << at; break;
            case kFieldBool: EXPECT_EQ(*a.boolMember(row), *b.boolMember(row)) << at; break;
            case kFieldIp: EXPECT_EQ(*a.ipMember(row), *b.ipMember(row)) << at; break;
            case kFieldString:
            case kFieldKey:
            case kFieldSecret:
                EXPECT_STREQ(a.stringMember(row)->c_str(), b.stringMember(row)->c_str()) << at;
                break;
            case kFieldMac:
                EXPECT_EQ(std::string(reinterpret_cast<char*>(a.macMember(row)), 6),
                          std::string(reinterpret_cast<char*>(b.macMember(row)), 6)) << at;
                break;
            case kFieldList: {
                ParamListBase* la = a.listMember(row);
                ParamListBase* lb = b.listMember(row);
                ASSERT_EQ(la->count(), lb->count()) << at;
                for (int k = 0; k < la->count(); ++k)
                    expectSameRecord(*la->at(k), *lb->at(k), at + "[" + std::to_string(k) + "]");
                break;
            }
            default: break;
            }
        }
    }
}

struct Case {
    const char* name;
    std::function<ParamLoader*(bool filled)> make;
};

NetworkInterfaceStat* stat(NetworkInterfaceStat* s, int label, const char* name) {
    s->label = label;
    s->prettyName = name;
    s->inRate = "12.5 KB/s";
    s->outRate = "1 MB/s";
    return s;
}

const Case kCases[] = {
    {"STRING_PARAM", [](bool f) -> ParamLoader* { return f ? new StringParam(RcString("Conexão")) : new StringParam(); }},
    {"INT_PARAM", [](bool f) -> ParamLoader* { return f ? new IntParam(-12345) : new IntParam(); }},
    {"STRINGLIST_PARAM", [](bool f) -> ParamLoader* {
         auto* r = new StringListParam();
         if (f) for (const char* v : {"10.0.0.0/8", "a", "b"}) r->strings.add()->value = v;
         return r;
     }},
    {"FILE_INFO", [](bool f) -> ParamLoader* {
         auto* r = new FileInfo();
         if (f) { r->name = "logs"; r->isDir = true; }
         return r;
     }},
    {"FILE_LIST", [](bool f) -> ParamLoader* {
         auto* r = new FileList();
         if (f) {
             for (int i = 0; i < 12; ++i) {
                 FileInfo* e = r->list.add();
                 e->name = RcString(("file" + std::to_string(i) + ".txt").c_str());
                 e->isDir = i % 3 == 0;
             }
         }
         return r;
     }},
    {"CERT_INFO", [](bool f) -> ParamLoader* {
         auto* r = new CertInfo();
         if (f) {
             r->issuer = "CN=Corvane Root CA";
             r->subject = "CN=vpn.example.com, O=Corvane";
             r->validFrom = "2024-01-02 03:04:05";
             r->validUntil = "AAAA-MM-DD HH:MM:SS";
             r->hash = "0123456789abcdef0123456789abcdef01234567";
         }
         return r;
     }},
    {"CERT_LIST", [](bool f) -> ParamLoader* {
         auto* r = new CertListParam();
         if (f) {
             for (const char* s : {"CN=one", "CN=two"}) {
                 CertInfo* c = r->certs.add();
                 c->subject = s;
                 c->issuer = "CN=ca";
             }
         }
         return r;
     }},
    {"NETWORK_INTERFACE_STAT", [](bool f) -> ParamLoader* {
         auto* r = new NetworkInterfaceStat();
         if (f) stat(r, 7, "Ethernet 2");
         return r;
     }},
    {"DASHBOARD_INFO", [](bool f) -> ParamLoader* {
         auto* r = new DashBoardInfo();
         if (f) {
             stat(r->linkUse.add(), 1, "eth0");
             stat(r->linkUse.add(), 2, "Adaptador VPN");
             r->userCount = 3;
             r->emailQueueSize = 0;
             r->uptime = 86400;
             r->rscStat = "cpu 3%";
             r->driverInfo = "divert";
             r->serverVersion = "4.1.7";
         }
         return r;
     }},
    {"ABOUT_INFO", [](bool f) -> ParamLoader* {
         auto* r = new AboutInfo();
         if (f) {
             r->version = "4.1.7";
             r->so = "Windows 7";
             r->platform = "x64";
             r->adDomain = "EMPRESA";
         }
         return r;
     }},
};

}  // namespace

TEST(SmallRecordsInRegistry, EveryRecordRoundTripsFilledAndEmpty) {
    TestRegistryRoot t;
    for (const Case& c : kCases) {
        for (bool filled : {true, false}) {
            const std::string sub = std::string("records\\") + c.name + (filled ? "_full" : "_empty");
            std::unique_ptr<ParamLoader> original(c.make(filled));
            {
                RegistryKey key;
                ASSERT_TRUE(key.open(rc(t.abs(sub)), true, true)) << sub;
                RegistrySerializerCrypto s(&key);
                s.setMode();
                ASSERT_TRUE(s.save(*original, false)) << sub;
                ASSERT_TRUE(s.lastCommitSucceeded()) << sub;
            }
            std::unique_ptr<ParamLoader> back(c.make(false));
            RegistryKey key;
            ASSERT_TRUE(key.open(rc(t.abs(sub)), false, false)) << sub;
            RegistrySerializerCrypto s(&key);
            ASSERT_TRUE(s.load(*back)) << sub;
            expectSameRecord(*original, *back, sub);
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
    EXPECT_EQ(t.subkeys("fl\\LIST"), (std::vector<std::string>{"0000", "0001", "0002"}));
    EXPECT_EQ(t.getString("fl\\LIST\\0002", "NAME"), "z");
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
    EXPECT_EQ(t.getString("db\\LINK_USE", nullptr), "LINK_USE");
    EXPECT_TRUE(t.subkeys("db\\LINK_USE").empty());
    DWORD type = 0;
    EXPECT_EQ(t.getDword("db", "UPTIME", &type), 0u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(t.getString("db", "SERVER_VERSION", &type), "");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}
