#include <gtest/gtest.h>

#include <string>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"

namespace {

std::string textOf(ParamLoader& r) { return StringSerializer::toText(r).c_str(); }

// Writes `r`, reads the text into `back`, and checks that `back` writes the same text.
void expectRoundTrip(ParamLoader& r, ParamLoader& back) {
    std::string text = textOf(r);
    StringSerializer s(RcString(text.c_str()));
    ASSERT_TRUE(s.load(back)) << text;
    EXPECT_EQ(textOf(back), text);
}

}  // namespace

TEST(SmallRecords, TagsAndFieldOrder) {
    struct Row {
        ParamLoader* record;
        const char* tag;
        const char* fields;  // names joined by blanks
    };
    StringParam sp;
    IntParam ip;
    StringListParam slp;
    FileInfo fi;
    FileList fl;
    CertInfo ci;
    CertListParam cl;
    NetworkInterfaceStat ns;
    DashBoardInfo di;
    AboutInfo ai;
    const Row rows[] = {
        {&sp, "STRING_PARAM", "VALUE"},
        {&ip, "INT_PARAM", "VALUE"},
        {&slp, "STRINGLIST_PARAM", "STRINGS"},
        {&fi, "FILE_INFO", "NAME IS_DIR"},
        {&fl, "FILE_LIST", "LIST"},
        {&ci, "CERT_INFO", "ISSUER SUBJECT VALID_FROM VALID_UNTIL HASH"},
        {&cl, "CERT_LIST", "CERTS"},
        {&ns, "NETWORK_INTERFACE_STAT", "LABEL PRETTY_NAME INRATE OUTRATE"},
        {&di, "DASHBOARD_INFO",
         "LINK_USE USER_COUNT EMAIL_QUEUE_SIZE UPTIME RSC_STAT DRIVER_INFO SERVER_VERSION"},
        {&ai, "ABOUT_INFO", "VERSION SO PLATFORM AD_DOMAIN"},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(r.record->tag(), r.tag);
        const FieldTable& t = r.record->fieldTable();
        EXPECT_EQ(t.base, nullptr);
        std::string names;
        for (int i = 0; i < t.count; ++i) names += (i ? " " : "") + std::string(t.rows[i].name);
        EXPECT_EQ(names, r.fields) << r.tag;
        // Only STRING_PARAM has a key.
        EXPECT_EQ(r.record->keyField() != nullptr, std::string(r.tag) == "STRING_PARAM") << r.tag;
    }
}

TEST(SmallRecords, StringListWritesOneListOfStringParams) {
    StringListParam p;
    p.strings.add()->value = "a";
    p.strings.add()->value = "b";
    EXPECT_EQ(textOf(p),
              "<STRINGLIST_PARAM>\r\n<list name=\"STRINGS\">\r\n"
              "<STRING_PARAM>\r\n <string name=\"VALUE\">a</string>\r\n</STRING_PARAM>\r\n"
              "<STRING_PARAM>\r\n <string name=\"VALUE\">b</string>\r\n</STRING_PARAM>\r\n"
              "</list>\r\n</STRINGLIST_PARAM>\r\n");
    EXPECT_EQ(p.strings.find("b"), p.strings[1]);
}

TEST(SmallRecords, EmptyDashboardWritesEmptyListZerosAndEmptyTexts) {
    DashBoardInfo d;
    EXPECT_EQ(textOf(d),
              "<DASHBOARD_INFO>\r\n<list name=\"LINK_USE\">\r\n</list>\r\n"
              "<integer name=\"USER_COUNT\">0</integer>\r\n"
              "<integer name=\"EMAIL_QUEUE_SIZE\">0</integer>\r\n"
              "<integer name=\"UPTIME\">0</integer>\r\n"
              " <string name=\"RSC_STAT\"></string>\r\n"
              " <string name=\"DRIVER_INFO\"></string>\r\n"
              " <string name=\"SERVER_VERSION\"></string>\r\n"
              "</DASHBOARD_INFO>\r\n");
}

TEST(SmallRecords, EveryRecordRoundTrips) {
    {
        StringParam r("x&y"), back;
        expectRoundTrip(r, back);
        EXPECT_EQ(back.value, "x&y");
    }
    {
        IntParam r(-12), back;
        expectRoundTrip(r, back);
        EXPECT_EQ(back.value, -12);
    }
    {
        StringListParam r, back;
        r.strings.add()->value = "one";
        r.strings.add()->value = "two";
        expectRoundTrip(r, back);
        EXPECT_EQ(back.strings.count(), 2);
    }
    {
        FileInfo r, back;
        r.name = "C:\\dir";
        r.isDir = true;
        expectRoundTrip(r, back);
        EXPECT_TRUE(back.isDir);
    }
    {
        FileList r, back;
        r.list.add()->name = "a.txt";
        FileInfo* d = r.list.add();
        d->name = "sub";
        d->isDir = true;
        expectRoundTrip(r, back);
        ASSERT_EQ(back.list.count(), 2);
        EXPECT_TRUE(back.list[1]->isDir);
    }
    {
        CertInfo r, back;
        r.issuer = "CN=CA";
        r.subject = "CN=host";
        r.validFrom = "2020-01-02 03:04:05";
        r.validUntil = "AAAA-MM-DD HH:MM:SS";
        r.hash = "ABCDEF";
        expectRoundTrip(r, back);
        EXPECT_EQ(back.validUntil, "AAAA-MM-DD HH:MM:SS");
    }
    {
        CertListParam r, back;
        r.certs.add()->subject = "CN=a";
        r.certs.add()->subject = "CN=b";
        expectRoundTrip(r, back);
        EXPECT_EQ(back.certs[1]->subject, "CN=b");
    }
    {
        NetworkInterfaceStat r, back;
        r.label = 3;
        r.prettyName = "eth <0>";
        r.inRate = "1.5 KB/s";
        r.outRate = "0";
        expectRoundTrip(r, back);
        EXPECT_EQ(back.prettyName, "eth <0>");
    }
    {
        DashBoardInfo r, back;
        NetworkInterfaceStat* s = r.linkUse.add();
        s->label = 1;
        s->prettyName = "lan";
        r.userCount = 2;
        r.emailQueueSize = 3;
        r.uptime = 4000;
        r.rscStat = "ok";
        r.driverInfo = "wfp";
        r.serverVersion = "1.0";
        expectRoundTrip(r, back);
        EXPECT_EQ(back.uptime, 4000);
        EXPECT_EQ(back.linkUse[0]->prettyName, "lan");
    }
    {
        AboutInfo r, back;
        r.version = "4.2";
        r.so = "Windows 7";
        r.platform = "x64";
        r.adDomain = "corp";
        expectRoundTrip(r, back);
        EXPECT_EQ(back.so, "Windows 7");
    }
}

TEST(SmallRecords, ListCopiesEveryField) {
    CertInfoList a;
    CertInfo* c = a.add();
    c->issuer = "i";
    c->subject = "s";
    c->validFrom = "f";
    c->validUntil = "u";
    c->hash = "h";
    CertInfoList b;
    b.copyFrom(a);
    ASSERT_EQ(b.count(), 1);
    EXPECT_EQ(textOf(*b[0]), textOf(*a[0]));
    EXPECT_NE(b[0], a[0]);
}
