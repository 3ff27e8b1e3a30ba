// The small records as one table of cases for the tests of both stored forms (text and
// registry): each record's tag and field names, and the record empty or filled with every
// field away from its default; plus field-by-field comparisons of two records.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/records/ParamList.h"
#include "core/records/SmallRecords.h"

namespace testsupport {

struct SmallRecordCase {
    const char* tag;
    const char* fields;  // field names in order, joined by blanks
    std::unique_ptr<ParamLoader> (*make)(bool filled);
};

namespace small_records_detail {

template <class R>
std::unique_ptr<ParamLoader> record(void (*fill)(R&), bool filled) {
    auto r = std::make_unique<R>();
    if (filled) fill(*r);
    return r;
}

inline void fillStat(NetworkInterfaceStat& s, int label, const char* name) {
    s.label = label;
    s.prettyName = name;
    s.inRate = "12.5 KB/s";
    s.outRate = "1 MB/s";
}

inline void fillCert(CertInfo& c, const char* subject) {
    c.issuer = "CN=Corvane Root CA, O=\"Corvane & Cia\"";
    c.subject = subject;
    c.validFrom = "2024-01-02 03:04:05";
    c.validUntil = "AAAA-MM-DD HH:MM:SS";
    c.hash = "0123456789abcdef0123456789abcdef01234567";
}

}  // namespace small_records_detail

// Keyed list elements are in the order in which the registry lists their subkeys (by name,
// ignoring case), so that both forms read them back in the order written.
inline const SmallRecordCase kSmallRecordCases[] = {
    {"STRING_PARAM", "VALUE",
     [](bool f) {
         return small_records_detail::record<StringParam>(
             [](StringParam& r) { r.value = "Conex\xc3\xa3o <VPN> & \"x\""; }, f);
     }},
    {"LOGIN", "LOGIN PASSWORD",
     [](bool f) {
         return small_records_detail::record<LoginParams>(
             [](LoginParams& r) {
                 r.login = "administrador";
                 r.password = "s3nh@ <clara>";
             },
             f);
     }},
    {"INT_PARAM", "VALUE",
     [](bool f) {
         return small_records_detail::record<IntParam>([](IntParam& r) { r.value = -12345; }, f);
     }},
    {"STRINGLIST_PARAM", "STRINGS",
     [](bool f) {
         return small_records_detail::record<StringListParam>(
             [](StringListParam& r) {
                 for (const char* v : {"10.0.0.0/8", "a & b", "B"}) r.strings.add()->value = v;
             },
             f);
     }},
    {"FILE_INFO", "NAME IS_DIR",
     [](bool f) {
         return small_records_detail::record<FileInfo>(
             [](FileInfo& r) {
                 r.name = "C:\\dados\\logs";
                 r.isDir = true;
             },
             f);
     }},
    {"FILE_LIST", "LIST",
     [](bool f) {
         return small_records_detail::record<FileList>(
             [](FileList& r) {
                 for (int i = 0; i < 12; ++i) {  // more than the list's first capacity
                     FileInfo* e = r.list.add();
                     e->name = RcString(("file" + std::to_string(i) + ".txt").c_str());
                     e->isDir = i % 3 == 0;
                 }
             },
             f);
     }},
    {"CERT_INFO", "ISSUER SUBJECT VALID_FROM VALID_UNTIL HASH",
     [](bool f) {
         return small_records_detail::record<CertInfo>(
             [](CertInfo& r) { small_records_detail::fillCert(r, "CN=vpn.example.com, O=Corvane"); }, f);
     }},
    {"CERT_LIST", "CERTS",
     [](bool f) {
         return small_records_detail::record<CertListParam>(
             [](CertListParam& r) {
                 for (const char* s : {"CN=one", "CN=two"}) small_records_detail::fillCert(*r.certs.add(), s);
             },
             f);
     }},
    {"NETWORK_INTERFACE_STAT", "LABEL PRETTY_NAME INRATE OUTRATE",
     [](bool f) {
         return small_records_detail::record<NetworkInterfaceStat>(
             [](NetworkInterfaceStat& r) { small_records_detail::fillStat(r, 7, "Ethernet <2>"); }, f);
     }},
    {"DASHBOARD_INFO",
     "LINK_USE USER_COUNT EMAIL_QUEUE_SIZE UPTIME RSC_STAT DRIVER_INFO SERVER_VERSION",
     [](bool f) {
         return small_records_detail::record<DashBoardInfo>(
             [](DashBoardInfo& r) {
                 small_records_detail::fillStat(*r.linkUse.add(), 1, "eth0");
                 small_records_detail::fillStat(*r.linkUse.add(), 2, "Adaptador VPN");
                 r.userCount = 3;
                 r.emailQueueSize = 5;
                 r.uptime = 86400;
                 r.rscStat = "cpu 3%";
                 r.driverInfo = "divert";
                 r.serverVersion = "4.1.7";
             },
             f);
     }},
    {"ABOUT_INFO", "VERSION SO PLATFORM AD_DOMAIN",
     [](bool f) {
         return small_records_detail::record<AboutInfo>(
             [](AboutInfo& r) {
                 r.version = "4.1.7";
                 r.so = "Windows 7";
                 r.platform = "x64";
                 r.adDomain = "EMPRESA";
             },
             f);
     }},
};

// The rows of a record's table chain, base tables first.
inline std::vector<const FieldDesc*> rowsOf(const ParamLoader& r) {
    std::vector<const FieldDesc*> rows;
    std::vector<const FieldTable*> chain;
    for (const FieldTable* t = &r.fieldTable(); t; t = t->base) chain.insert(chain.begin(), t);
    for (const FieldTable* t : chain)
        for (int i = 0; i < t->count; ++i) rows.push_back(&t->rows[i]);
    return rows;
}

// Whether a scalar field (any type but a list) holds the same value in two records.
inline bool sameValue(ParamLoader& a, ParamLoader& b, const FieldDesc& row) {
    switch (row.type) {
    case kFieldInt: return *a.intMember(row) == *b.intMember(row);
    case kFieldBool: return *a.boolMember(row) == *b.boolMember(row);
    case kFieldIp: return *a.ipMember(row) == *b.ipMember(row);
    case kFieldString:
    case kFieldKey:
    case kFieldSecret: {
        const RcString& x = *a.stringMember(row);
        const RcString& y = *b.stringMember(row);
        return std::string(x.c_str(), size_t(x.length())) == std::string(y.c_str(), size_t(y.length()));
    }
    case kFieldMac: return std::string(reinterpret_cast<char*>(a.macMember(row)), 6) ==
                           std::string(reinterpret_cast<char*>(b.macMember(row)), 6);
    default: return true;  // skipped rows hold nothing
    }
}

// The fields whose values differ between two records of one type, as paths ("LIST[1].NAME";
// a list whose lengths differ is named once). Empty when the records are equal.
inline std::vector<std::string> differingFields(ParamLoader& a, ParamLoader& b, const std::string& where = "") {
    std::vector<std::string> out;
    if (std::string(a.tag()) != b.tag()) return {where + "<tag>"};
    for (const FieldDesc* row : rowsOf(a)) {
        const std::string at = where + row->name;
        if (row->type != kFieldList) {
            if (!sameValue(a, b, *row)) out.push_back(at);
            continue;
        }
        ParamListBase* la = a.listMember(*row);
        ParamListBase* lb = b.listMember(*row);
        if (la->count() != lb->count()) {
            out.push_back(at);
            continue;
        }
        for (int k = 0; k < la->count(); ++k)
            for (std::string& d : differingFields(*la->at(k), *lb->at(k), at + "[" + std::to_string(k) + "]."))
                out.push_back(d);
    }
    return out;
}

// The fields of `r` still at the value they have in `fresh` (a default record of its type),
// as paths: an empty list by its name; an element field as "LIST[].NAME" when it holds its
// default in every element.
inline std::set<std::string> fieldsAtDefault(ParamLoader& r, ParamLoader& fresh, const std::string& where = "") {
    std::set<std::string> out;
    for (const FieldDesc* row : rowsOf(r)) {
        const std::string at = where + row->name;
        if (row->type != kFieldList) {
            if (sameValue(r, fresh, *row)) out.insert(at);
            continue;
        }
        ParamListBase* list = r.listMember(*row);
        if (list->count() == 0) {
            out.insert(at);
            continue;
        }
        std::set<std::string> inEvery;
        for (int k = 0; k < list->count(); ++k) {
            std::unique_ptr<ParamLoader> element(list->createElement());
            std::set<std::string> here = fieldsAtDefault(*list->at(k), *element, at + "[].");
            if (k == 0) {
                inEvery = here;
                continue;
            }
            for (auto it = inEvery.begin(); it != inEvery.end();)
                it = here.count(*it) ? std::next(it) : inEvery.erase(it);
        }
        out.insert(inEvery.begin(), inEvery.end());
    }
    return out;
}

}  // namespace testsupport
