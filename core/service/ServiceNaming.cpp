/*
 * Names new service instances, splits SERVICES words at their colon, and recognises the temporary
 * key names that staged saves and key renames create. walkInstanceNames yields a candidate name
 * and counter, which chooseInstanceName then turns into the new instance's name.
 */
#include "core/service/ServiceNaming.h"

#include <cctype>
#include <cstring>

#include "core/text/AsciiCase.h"

namespace {

RcString numbered(const char* typeName, int n) {
    RcString name;
    name.format("%s.%d", typeName, n);
    return name;
}

}  // namespace

InstanceNaming walkInstanceNames(const char* typeName, const std::vector<InstanceNameView>& running) {
    InstanceNaming out;
    bool made = false;
    for (size_t i = 0; i < running.size(); ++i) {
        const InstanceNameView& inst = running[i];
        if (!equalsAsciiNoCase(inst.typeName.c_str(), typeName)) continue;
        // An instance of a single-instance type already running refuses the new one at once.
        if (!inst.allowMultiple) {
            out.refused = true;
            return out;
        }
        // The first candidate is made only once the type is seen, so with no instance of it the
        // candidate stays empty and the counter 0.
        if (!made) {
            out.candidate = numbered(typeName, out.counter++);
            made = true;
        }
        if (equalsAsciiNoCase(inst.instanceName.c_str(), out.candidate.c_str())) {
            out.candidate = numbered(typeName, out.counter++);
            // The maximum size_t wraps to 0 at the loop's increment. With running "T.1", "T.0":
            // T.0 collides at the second item, T.1 then at the first, and T.2 survives a full
            // pass, with counter 3.
            i = static_cast<size_t>(-1);   // again from the head
        }
    }
    return out;
}

RcString chooseInstanceName(const InstanceNaming& naming, const char* typeName,
                            const RcString& givenName, bool allowMultiple) {
    if (!givenName.isEmpty()) return givenName;
    if (!allowMultiple) return RcString(typeName);
    // With no instance of the type running, this gives "<type>.0".
    return naming.candidate.isEmpty() ? numbered(typeName, naming.counter) : naming.candidate;
}

bool splitServicesWord(const char* word, RcString& typePart, RcString& commandPart) {
    const char* colon = word ? std::strchr(word, ':') : nullptr;
    // "http:stop" splits into "http" and "stop"; a colon at offset 40 or later counts as no colon.
    if (!colon || colon - word >= 40) return false;
    typePart = RcString(word, static_cast<int>(colon - word));
    // A leading colon, as in ":list", gives an empty type part.
    if (colon == word) typePart = RcString();
    commandPart = RcString(colon + 1);
    return true;
}

namespace {

// `name` is `prefix`, then characters accepted by `digit` (at least one, at most `most`),
// then "}}".
bool matchesTemporary(const char* name, const char* prefix, int (*digit)(int), size_t most) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) return false;
    const char* p = name + n;
    size_t digits = 0;
    while (*p && digit(static_cast<unsigned char>(*p))) ++p, ++digits;
    // "{{temp.key.12}}" matches; "{{temp.key.}}", nine hexadecimal digits after "{{temp-context-",
    // or anything after "}}" do not.
    return digits >= 1 && digits <= most && std::strcmp(p, "}}") == 0;
}

}  // namespace

bool isTemporaryKeyName(const char* name) {
    if (!name) return false;
    return matchesTemporary(name, "{{temp-context-", isxdigit, 8) ||
           matchesTemporary(name, "{{temp.key.", isdigit, 10) ||
           matchesTemporary(name, "{{temp.mark.", isdigit, 10);
}
