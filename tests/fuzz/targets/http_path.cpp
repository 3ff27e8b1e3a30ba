// The HTTP server's path rules: a request path decoded, split and resolved against the
// document root and the aliases over a file system whose answers the input picks. Nothing
// resolved, and nothing the resolver asks the file system about, leaves the root or the
// alias's directory or holds a dot segment. Then the texts made from a request path (the
// directory page's escapes, the link escape decoding back to the name) and the
// administration forms: the path's form and the input as a posted form, whose pairs
// written again as a form read back the same.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/text/HexDigit.h"
#include "fuzz/support/FuzzCheck.h"
#include "management/httpsrv/AdminForm.h"
#include "management/httpsrv/FileResponse.h"
#include "management/httpsrv/PathResolver.h"

namespace {

const char* const kDocroot = "C:\\www";

// Each path's kind drawn from a hash of the path and the input, the same for every ask.
class DrawnFiles : public FileSystemView {
public:
    explicit DrawnFiles(uint64_t salt) : salt_(salt) {
        known_ = {{"C:\\www", kDirectory},        {"C:\\www\\index.html", kFile}, {"D:\\alias", kDirectory},
                  {"D:\\alias\\x.htm", kFile},    {"D:\\quiet", kDirectory},      {"D:\\app\\run.php", kFile}};
    }
    Kind kind(const std::string& path) override {
        asked.push_back(path);
        auto it = known_.find(path);
        if (it != known_.end()) return it->second;
        fuzz::Choices choose(reinterpret_cast<const uint8_t*>(path.data()), path.size(), salt_);
        return Kind(choose.below(3));
    }
    std::vector<std::string> asked;

private:
    uint64_t salt_;
    std::map<std::string, Kind> known_;
};

bool onlyDots(const std::string& s) { return s.find_first_not_of('.') == std::string::npos; }

// A path the resolver made or asked about: the root (docroot or the alias's directory)
// and then only plain names.
void checkInside(const std::string& path, const std::string& root) {
    FUZZ_CHECK(path.size() <= PathResolution::kMaxTranslated);
    FUZZ_CHECK(path.compare(0, root.size(), root) == 0);
    std::string rest = path.substr(root.size());
    if (rest.empty()) return;
    FUZZ_CHECK(rest[0] == '\\');
    rest += '\\';
    size_t start = 1;
    for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] != '\\') continue;
        const std::string name = rest.substr(start, i - start);
        // An alias's directory ends with its own separator when the path had one.
        if (!(name.empty() && i + 1 == rest.size())) {
            FUZZ_CHECK(!name.empty() && !onlyDots(name));
            FUZZ_CHECK(name.find_first_of(std::string("/:\0", 3)) == std::string::npos);
            FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
        }
        start = i + 1;
    }
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            FUZZ_CHECK(i + 2 < text.size());
            const int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
            FUZZ_CHECK(hi >= 0 && lo >= 0);
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void checkEscapes(const std::string& text) {
    const std::string html = htmlEscape(text);
    FUZZ_CHECK(html.find_first_of("<>\"'") == std::string::npos);
    const std::string link = linkEscape(text);
    for (char c : link)
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   std::strchr("-._~!$&'()*+,;=@%", c) != nullptr);
    FUZZ_CHECK(percentDecoded(link) == text);
}

std::string formEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// What a form number must read as: blanks, a sign and digits only, held at the ends of the
// int range; anything else (or no field) the default.
int formIntegerModel(const FormPairs& pairs, const char* name, int missing) {
    std::string text;
    if (!formField(pairs, name, text)) return missing;
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return missing;
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    std::string digits = text.substr(i);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return missing;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const long long value = digits.size() > 11 ? 99999999999LL : std::stoll(digits);
    const long long signedValue = negative ? -value : value;
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, signedValue)));
}

void checkForm(const std::string& text) {
    const FormPairs pairs = decodeForm(text);
    FUZZ_CHECK(pairs.size() <= kAdminMaxPairs);
    size_t total = 0;
    for (const auto& pair : pairs) total += pair.first.size() + pair.second.size();
    FUZZ_CHECK(total <= kAdminMaxDecoded);
    FUZZ_CHECK(total <= text.size());
    // Written again as a form, the pairs read back the same.
    std::string again;
    for (const auto& pair : pairs) again += (again.empty() ? "" : "&") + formEncoded(pair.first) + "=" + formEncoded(pair.second);
    FUZZ_CHECK(decodeForm(again) == pairs);
    for (const char* name : {"last_id", "max_msgs"})
        FUZZ_CHECK(formInteger(pairs, name, -7) == formIntegerModel(pairs, name, -7));
    if (!pairs.empty()) {
        FUZZ_CHECK(formInteger(pairs, pairs[0].first.c_str(), -7) ==
                   formIntegerModel(pairs, pairs[0].first.c_str(), -7));
        std::string value;
        FUZZ_CHECK(formField(pairs, pairs[0].first.c_str(), value) || pairs[0].first.find('\0') != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::bytesOf(data, size);
    fuzz::Choices choose(data, size);

    ParamList<HttpAlias> aliases;
    const struct {
        const char* name;
        const char* directory;
        bool logAdm;
    } kAliases[] = {{"al", "D:\\alias", true}, {"q", "D:\\quiet", false}, {"app", "D:\\app\\run.php", true}};
    for (const auto& a : kAliases) {
        HttpAlias* alias = aliases.add();
        alias->alias = a.name;
        alias->directory = a.directory;
        alias->enableLogAdm = a.logAdm;
    }

    DrawnFiles files(choose.next());
    const PathResolution r = resolvePath(path, kDocroot, aliases, files);
    const size_t question = path.find('?');
    FUZZ_CHECK(r.query == (question == std::string::npos ? std::string() : path.substr(question + 1)));
    if (r.refused) {
        FUZZ_CHECK(r.outcome == kNotFound);
        // What the resolver asked before it refused stays inside the root or an alias.
        for (const std::string& asked : files.asked) {
            const char* root = kDocroot;
            for (const auto& a : kAliases)
                if (asked.compare(0, std::strlen(a.directory), a.directory) == 0) root = a.directory;
            if (asked != root) checkInside(asked, root);
        }
    } else {
        const std::string root = r.alias ? std::string(r.alias->directory.c_str()) : std::string(kDocroot);
        checkInside(r.translated, root);
        for (const std::string& asked : files.asked) {
            if (r.alias && asked == root) continue;
            checkInside(asked, root);
        }
        if (r.outcome == kRedirect) FUZZ_CHECK(r.location.find('?') == std::string::npos);
        else FUZZ_CHECK(r.location.empty());
        if (r.outcome == kServeFileQuietly) FUZZ_CHECK(r.alias && !r.alias->enableLogAdm);
        const std::string extension = extensionOf(r.translated);
        FUZZ_CHECK(extension.empty() || extension[0] == '.');
    }

    checkEscapes(path);
    std::vector<DirectoryItem> items(1);
    items[0].name = path;
    items[0].kind = DirectoryItem::kFile;
    const std::string page = directoryPageBody(path, items);
    FUZZ_CHECK(page.find(htmlEscape(path)) != std::string::npos);

    (void)adminAction(path);
    (void)isAdminRoute(path);
    const std::string form = adminQueryForm(path);
    FUZZ_CHECK(form.size() <= path.size());
    checkForm(form);
    checkForm(path);
    return 0;
}
