/*
 * Maps a record text's opening tag to a new record of the matching type, through a static table of
 * tag and factory pairs, and uses the string serializer to check records both ways. readRecords
 * walks a serializer's input one record at a time: it picks the type from the tag at the current
 * read position and loads it. For each record loaded whole it runs two checks. checkRereads writes
 * the record, reads that text into a fresh record under the same read rules, and requires the same
 * text again. checkCutShort requires that a prefix ending before the record's end fails to load. A
 * failed check aborts through FUZZ_CHECK.
 */
#include "RecordTexts.h"

#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/log/ReadLogParams.h"
#include "core/net/NetworkRecords.h"
#include "core/net/ServiceTcpParams.h"
#include "core/net/SessionRecords.h"
#include "core/records/SmallRecords.h"
#include "core/service/ServiceRecords.h"
#include "core/records/TestRecords.h"
#include "management/server/ManagerParams.h"
#include "management/snmp/SnmpCommand.h"
#include "management/userbase/UserRecords.h"
#include "tray/records/TrayRecords.h"
#include "vpn/records/VpnRecords.h"

namespace fuzz {

namespace {

// The tag is compared exactly with the name taken from the text; make returns a new default-built
// record that the caller owns.
struct Kind {
    const char* tag;
    std::unique_ptr<ParamLoader> (*make)();
};

template <class R>
Kind kind() {
    // The lambda captures nothing, so it converts to the plain function pointer the table holds;
    // nothing is allocated until make is called.
    return Kind{R::kTag, [] { return std::unique_ptr<ParamLoader>(new R()); }};
}

const std::vector<Kind>& kinds() {
    // Built once, on the first call. Lookup scans it in order and the first matching tag wins, so
    // of two types with the same tag only the earlier is ever made.
    static const std::vector<Kind> table = {
        // core
        kind<StringParam>(), kind<LoginParams>(), kind<IntParam>(), kind<StringListParam>(),
        kind<FileInfo>(), kind<FileList>(), kind<CertInfo>(), kind<CertListParam>(),
        kind<NetworkInterfaceStat>(), kind<DashBoardInfo>(), kind<AboutInfo>(),
        kind<ServiceInfo>(), kind<ServiceList>(), kind<AddToLogParams>(), kind<ConnectionInfo>(),
        kind<ConnectionList>(), kind<GroupParams>(), kind<ServiceTcpParams>(),
        kind<NetworkAddress>(), kind<NetworkAddressList>(), kind<FirewallRule>(),
        kind<NetworkParams>(), kind<IpParam>(), kind<LogoffParams>(), kind<SessionInfo>(),
        kind<SessionList>(), kind<ReadLogParams>(),
        // management
        kind<ManagerParams>(), kind<CvSnmpObj>(), kind<GroupOveride>(), kind<UserInfo>(),
        kind<GroupInfo>(), kind<SafeUserList>(), kind<GroupListParams>(), kind<UserBaseConfig>(),
        // vpn
        kind<NetworkAndMask>(), kind<VpnIpConfig>(), kind<VpnSslClientParams>(),
        kind<VpnSslServerParams>(), kind<Ipv4Config>(), kind<NetworkInterface>(),
        kind<NetworkInterfaceList>(),
        // tray
        kind<VpnGateway>(), kind<VpnClientParams>(),
        // shapes of the record tests: every field type, nesting, a self-nesting type
        kind<TestItem>(), kind<AllTypes>(), kind<UnkeyedHolder>(), kind<DerivedRecord>(),
        kind<Outer>(), kind<TreeNode>(),
    };
    return table;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The name runs from just after '<' up to a blank, '/', '>' or the end. For example "  <IpParam
// x=1>" and "<IpParam/>" both give "IpParam". Text that is all blanks, or whose first non-blank is
// not '<', gives null, and so does an unknown name.
std::unique_ptr<ParamLoader> recordForTag(const char* data, size_t size) {
    size_t i = 0;
    while (i < size && isBlank(data[i])) ++i;
    if (i >= size || data[i] != '<') return nullptr;
    size_t start = ++i;
    while (i < size && !isBlank(data[i]) && data[i] != '/' && data[i] != '>') ++i;
    const std::string name(data + start, i - start);
    for (const Kind& k : kinds())
        if (name == k.tag) return k.make();
    return nullptr;
}

// bytesOf keeps NUL bytes, so two texts differing after a NUL still compare unequal.
std::string textOf(ParamLoader& record) { return bytesOf(StringSerializer::toText(record)); }

void checkRereads(ParamLoader& record, StringSerializer::ReadRules rules) {
    const std::string written = textOf(record);
    // The type comes from the written text's own tag, so a record that writes a different tag than
    // it was read under fails here.
    std::unique_ptr<ParamLoader> again = recordForTag(written.data(), written.size());
    FUZZ_CHECK(again != nullptr);
    StringSerializer back(written.data(), written.size(), rules);
    FUZZ_CHECK(back.load(*again));
    FUZZ_CHECK(textOf(*again) == written);
}

namespace {

// A record's text cut anywhere before the end of its closing tag does not read, and its
// reading stays inside the cut text.
void checkCutShort(const char* text, size_t length, StringSerializer::ReadRules rules) {
    // The cut is drawn from a hash of the record's own text, so a kept input replays the same cut.
    // below(length) gives 0 .. length-1, so at least the last byte is always missing.
    Choices choose(reinterpret_cast<const uint8_t*>(text), length);
    const size_t cut = choose.below(length);
    // At least one byte is allocated, so a cut of 0 still passes a valid pointer. The block holds
    // only the cut bytes, so any read past the cut leaves the allocation.
    std::unique_ptr<char[]> copy(new char[cut ? cut : 1]);
    std::memcpy(copy.get(), text, cut);
    // The type is taken from the uncut text, because the cut may fall inside the tag and leave no
    // name to read.
    std::unique_ptr<ParamLoader> record = recordForTag(text, length);
    StringSerializer reader(copy.get(), cut, rules);
    FUZZ_CHECK(!reader.load(*record));
}

}  // namespace

std::vector<std::string> readRecords(StringSerializer& serializer, const char* data, size_t size, int most) {
    std::vector<std::string> whole;
    for (int n = 0; n < most; ++n) {
        // The read position minus one is used as the byte offset of the next unread input.
        const size_t at = static_cast<size_t>(serializer.readPosition() - 1);
        if (at >= size) break;
        std::unique_ptr<ParamLoader> record = recordForTag(data + at, size - at);
        if (!record) break;
        const bool ok = serializer.load(*record);
        const std::string written = textOf(*record);   // a partly read record still writes
        if (!ok) break;
        whole.push_back(written);
        checkRereads(*record, serializer.readRules());
        // The span from `at` to the new read position is exactly the text this record consumed,
        // and it is what gets cut.
        checkCutShort(data + at, static_cast<size_t>(serializer.readPosition() - 1) - at, serializer.readRules());
    }
    return whole;
}

}  // namespace fuzz
