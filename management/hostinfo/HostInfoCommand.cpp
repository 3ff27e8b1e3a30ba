/*
 * Dispatches one host-information command word to a handler that reads facts from a
 * HostInfoSource, fills a reply record and hands it to the serializer through replyOr. LIST is the
 * only command that reads a request body; the others build their reply from source calls alone.
 * Every failure path sets the error text before returning. The version-name, processor-name and
 * certificate-time formatters turn raw codes and times into the texts the replies carry.
 */
#include "management/hostinfo/HostInfoCommand.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "core/records/HandlerHelp.h"
#include "core/records/ParamSerializer.h"
#include "core/records/SmallRecords.h"
#include "core/text/LocalTime.h"
#include "management/hostinfo/HostInfoSource.h"

const char* const kTextHostBadParams = "Parâmetros inválidos";
const char* const kTextHostBadDirectory = "Diretório inválido ou inexistente";
const char* const kTextHostCertStore = "Erro ao abrir certificados";
const char* const kTextHostBadCommand = "Comando inválido";
const char* const kTextHostUnknownOs = "Desconhecido";
const char* const kTextHostReplyFailed = "Erro ao escrever a resposta";

namespace {

// Indexed by version code; slot 0 is null and is never returned, because windowsVersionName
// accepts only codes from 1 upward.
const char* const kVersionNames[] = {
    nullptr,          "Linux",        "Windows 95", "Windows 98",   "Windows 98 SE",
    "Windows ME",     "Windows NT",   "Windows 2000", "Windows XP", "Windows 2003",
    "Windows Vista",  "Windows 2008", "Windows 7",  "Windows 8",    "Windows 2012",
};
constexpr int kLinux = 1;

// A reply that cannot be written is a failure with its own text.
bool replyOr(ParamSerializer* serializer, ParamLoader& record, RcString& text) {
    // saveReply's result decides: a written reply is success, otherwise the reply-failure text is
    // set through failWith.
    return saveReply(serializer, record) || failWith(text, kTextHostReplyFailed);
}

bool listCommand(HostInfoSource& source, ParamSerializer* serializer, RcString& text) {
    StringParam request;
    if (!loadArgument(serializer, request, text, kTextHostBadParams)) return false;
    FileList list;
    const RcString& path = request.value;
    // The single backslash asks for the drive roots, which are all marked as directories without a
    // per-entry isDirectory query.
    if (path == "\\") {
        std::vector<RcString> roots;
        if (!source.driveRoots(roots)) return failWith(text, kTextHostBadDirectory);
        for (const RcString& root : roots) {
            auto* item = list.list.add();
            item->name = root;
            item->isDir = true;
        }
        return replyOr(serializer, list, text);
    }
    // Checked before opening, so an over-long path gets the same bad-directory text as one that
    // cannot be opened; a 257-character path passes and a 258-character one fails.
    if (static_cast<size_t>(path.length()) > kMaxListPathLength) return failWith(text, kTextHostBadDirectory);
    std::vector<RcString> names;
    if (!source.directoryEntries(path.c_str(), names)) return failWith(text, kTextHostBadDirectory);
    // Entry paths are the directory, a backslash and the name; a path that already ends in
    // a separator (a drive root such as "C:\\") gets no second one. A three-character
    // path is not taken for a drive root unless it ends so ("tmp" is a directory too).
    RcString prefix = path;
    char last = prefix.isEmpty() ? '\0' : prefix.c_str()[prefix.length() - 1];
    if (last != '\\' && last != '/') prefix += "\\";
    for (const RcString& name : names) {
        // The self and parent entries the source reports are dropped, so a listing never offers
        // them.
        if (name == "." || name == "..") continue;
        auto* item = list.list.add();
        item->name = name;
        // Each entry costs a separate isDirectory query on its full path; a name that no longer
        // exists by then is reported as not a directory.
        item->isDir = source.isDirectory((prefix + name).c_str());
    }
    return replyOr(serializer, list, text);
}

bool aboutCommand(HostInfoSource& source, ParamSerializer* serializer, RcString& text) {
    AboutInfo about;
    about.version = source.versionText();
    int code = source.windowsVersion();
    about.so = windowsVersionName(code);
    // A Linux code skips the domain and processor queries; platformName(0) yields "unknown" and
    // adDomain keeps its default.
    if (code == kLinux) {
        about.platform = platformName(0);
    } else {
        about.adDomain = source.dnsDomain();
        about.platform = platformName(source.cpuArchitecture());
    }
    return replyOr(serializer, about, text);
}

bool certificatesCommand(HostInfoSource& source, ParamSerializer* serializer, RcString& text) {
    std::vector<HostCertificate> certificates;
    if (!source.machineCertificates(certificates)) return failWith(text, kTextHostCertStore);
    CertListParam list;
    for (const HostCertificate& c : certificates) {
        // Only certificates with bit 0 set, meaning an associated private key, are listed; the
        // rest are skipped.
        if (!(c.flags & 1u)) continue;
        auto* item = list.certs.add();
        item->issuer = c.issuerCommonName;
        item->subject = c.subjectCommonName;
        item->validFrom = certificateTimeText(c.validFrom);
        item->validUntil = certificateTimeText(c.validUntil);
        item->hash = c.sha1Hex;
    }
    return replyOr(serializer, list, text);
}

}  // namespace

const char* windowsVersionName(int code) {
    // The bound is the table's 15 entries, so codes 1 to 14 have names, while 0, negatives and 15
    // or above give the unknown text.
    if (code >= 1 && code < static_cast<int>(sizeof kVersionNames / sizeof kVersionNames[0]))
        return kVersionNames[code];
    return kTextHostUnknownOs;
}

const char* platformName(int cpuCode) {
    switch (cpuCode) {
        case 1: return "x86";
        case 2: return "x64";
        default: return "unknown";
    }
}

RcString certificateTimeText(int64_t secondsSince1970) {
    std::tm tm{};
    RcString text;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the fixed placeholder is used
    // when the time cannot be made local or formatting fails.
    if (!toLocalTime(secondsSince1970, tm) ||
        text.format("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec) < 0)
        text = "AAAA-MM-DD HH:MM:SS";
    return text;
}

bool hostInfoCommand(HostInfoSource& source, const char* word, ParamSerializer* serializer,
                     RcString& errorText) {
    // A null word is compared as the empty string and so ends at the invalid-command text.
    if (!word) word = "";
    if (std::strcmp(word, "LIST") == 0) return listCommand(source, serializer, errorText);
    if (std::strcmp(word, "ABOUT_INFO") == 0) return aboutCommand(source, serializer, errorText);
    if (std::strcmp(word, "GET_CV_DIR") == 0) {
        StringParam dir(source.installDirectory());
        return replyOr(serializer, dir, errorText);
    }
    if (std::strcmp(word, "GET_OS_VER") == 0) {
        IntParam version(source.windowsVersion());
        return replyOr(serializer, version, errorText);
    }
    if (std::strcmp(word, "CURRTIME") == 0) {
        // The time is narrowed to int32_t to fit the IntParam record.
        IntParam now(static_cast<int32_t>(source.currentTime()));
        return replyOr(serializer, now, errorText);
    }
    if (std::strcmp(word, "LIST_CERTIFICATES") == 0) return certificatesCommand(source, serializer, errorText);
    // Succeeds without writing any reply record.
    if (std::strcmp(word, "GET_DASHBOARD_INFO") == 0) return true;
    return failWith(errorText, kTextHostBadCommand);
}
