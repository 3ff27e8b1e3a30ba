// The host information commands over a described machine: the first line of the input is
// the command word, the rest the request body. A reply reads back, under the tray's rules,
// into the record its word answers with; a LIST names only the entries of the directory
// asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/RecordTexts.h"
#include "management/hostinfo/FakeHost.h"
#include "management/hostinfo/HostInfoCommand.h"

namespace {

// A fixed machine: listings for four directories (with "." and ".." and names holding markup
// characters), the paths known as directories, and two certificates differing only in flags.
void describe(FakeHost& host) {
    host.dirs["C:\\"] = {"Windows", ".", "..", "boot.ini", "Program Files"};
    host.dirs["C:\\Windows"] = {".", "..", "system32", "win.ini"};
    host.dirs["C:\\Program Files\\Corvane"] = {"tunnelsvc.exe", "logs", "prod_version.cfg"};
    host.dirs["dados"] = {"a&b", "<x>", "\"q\""};
    host.directories = {"C:\\Windows", "C:\\Program Files", "C:\\Windows\\system32", "C:\\Program Files\\Corvane\\logs"};
    HostCertificate withKey;
    withKey.issuerCommonName = "Corvane CA";
    withKey.subjectCommonName = "vpn.example";
    withKey.validFrom = 1700000000;
    withKey.validUntil = 1900000000;
    withKey.flags = 1;
    withKey.sha1Hex = "0123456789abcdef0123456789abcdef01234567";
    HostCertificate withoutKey = withKey;
    withoutKey.flags = 0;
    host.certificates = {withKey, withoutKey};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Command command = fuzz::commandOf(data, size);
    const std::string& word = command.word;
    const std::string& body = command.body;

    FakeHost host;
    describe(host);
    // Version and CPU follow the input's size: size 20 gives version 3 and CPU 2.
    host.version = int(size % 17);
    host.cpu = int(size % 3);
    StringSerializer serializer(body.data(), body.size());
    RcString error;
    const bool ok = hostInfoCommand(host, word.c_str(), &serializer, error);
    // A refused command must always give a reason.
    if (!ok) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    const RcString& out = serializer.output();
    // Only GET_DASHBOARD_INFO may succeed with no output.
    if (out.isEmpty()) {
        FUZZ_CHECK(std::strcmp(word.c_str(), "GET_DASHBOARD_INFO") == 0);
        return 0;
    }
    // The reply's tag picks the record type. It must load under the tray's rules, and checkRereads
    // must pass on it too.
    std::unique_ptr<ParamLoader> reply = fuzz::recordForTag(out.c_str(), size_t(out.length()));
    FUZZ_CHECK(reply != nullptr);
    StringSerializer reader(out, StringSerializer::ReadRules::kTray);
    FUZZ_CHECK(reader.load(*reply));
    fuzz::checkRereads(*reply, StringSerializer::ReadRules::kTray);
    // A LIST reply must be a FileList for the path the body names, without "." or "..".
    if (std::strcmp(word.c_str(), "LIST") == 0) {
        FUZZ_CHECK(std::strcmp(reply->tag(), FileList::kTag) == 0);
        StringParam asked;
        StringSerializer request(body.data(), body.size());
        FUZZ_CHECK(request.load(asked));
        const FileList& list = static_cast<const FileList&>(*reply);
        const std::string path = asked.value.c_str();
        for (int i = 0; i < list.list.count(); ++i) {
            const std::string name = list.list[i]->name.c_str();
            FUZZ_CHECK(name != "." && name != "..");
            // For any path but the root, each name must be in that path's described listing. at()
            // throws for an undescribed path, which ends the run.
            if (path != "\\") {
                const auto& entries = host.dirs.at(path);
                FUZZ_CHECK(std::find(entries.begin(), entries.end(), name) != entries.end());
            }
        }
    }
    return 0;
}
