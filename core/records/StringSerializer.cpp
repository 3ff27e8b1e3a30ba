/*
 * Writes parameter records as line-based XML-like text and reads them back with its own tag
 * scanner. Writer methods append one CRLF-terminated element per call to output_. On the reading
 * side, readTag scans one tag, and readItem classifies it into itemKind_, itemName_, itemValue_
 * and valueType_. loadRecord walks those items into a ParamLoader, recursing for the records
 * inside lists, and acceptValue converts each value's text for its field under the ReadRules.
 * pushedBack_ lets loadRecord hand an item it has already read to a nested call, which reads it
 * again as its own opening tag.
 */
#include "core/records/StringSerializer.h"

#include <climits>
#include <map>
#include <cstring>
#include <string>
#include <utility>

#include "core/codec/DottedAddress.h"
#include "core/records/AddressText.h"
#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"

namespace {

// Records nest only as deep as their types do; this bounds a self-nesting type.
constexpr int kMaxDepth = 64;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value without leading and trailing characters up to code 32.
std::string trimmed(const RcString& s) {
    // Bytes are read as unsigned so that characters of code 128 and above are kept; as signed
    // chars they would be negative and be trimmed too.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.c_str());
    size_t b = 0, e = static_cast<size_t>(s.length());
    while (b < e && p[b] <= 32) ++b;
    while (e > b && p[e - 1] <= 32) --e;
    return std::string(reinterpret_cast<const char*>(p) + b, e - b);
}

// Decimal conversion like strtol on a 32-bit long: optional sign, digits up to the first
// non-digit, clamped to the 32-bit range. `whole` reports whether every character was used
// by a number with at least one digit and `overflow` whether it was clamped.
int32_t toInt32(const std::string& t, bool* whole, bool* overflow) {
    // Examples: "-2147483648" gives INT32_MIN with no overflow, "2147483648" gives INT32_MAX with
    // overflow set, "12ab" gives 12 with whole false, and "" or "-" gives 0 with whole false.
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int64_t v = 0;
    bool clamped = false;
    size_t digits = 0;
    for (; i < t.size() && isDigit(t[i]); ++i, ++digits) {
        if (!clamped) {
            v = v * 10 + (t[i] - '0');
            // Accumulation stops once the value passes 2^31, so v cannot overflow int64 however
            // many digits follow; the remaining digits are still consumed and counted.
            if (v > int64_t(INT32_MAX) + 1) clamped = true;
        }
    }
    if (whole) *whole = digits > 0 && i == t.size();
    if (digits == 0) {
        if (overflow) *overflow = false;
        return 0;
    }
    if (negative) {
        // The magnitude is capped at 2^31 before negation, so -v always fits in int32.
        if (clamped || v > int64_t(INT32_MAX) + 1) clamped = true, v = int64_t(INT32_MAX) + 1;
        if (overflow) *overflow = clamped;
        return static_cast<int32_t>(-v);
    }
    if (clamped || v > INT32_MAX) clamped = true, v = INT32_MAX;
    if (overflow) *overflow = clamped;
    return static_cast<int32_t>(v);
}

// Only these four characters are escaped, and readValueText reverses exactly these four; every
// other byte, control characters included, is copied as is.
void appendEscaped(std::string& out, const RcString& value) {
    const char* p = value.c_str();
    // The loop runs over length() rather than stopping at a NUL, so embedded NUL bytes are copied
    // into the output.
    for (int i = 0, n = value.length(); i < n; ++i) {
        switch (p[i]) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += p[i]; break;
        }
    }
}

}  // namespace

// One scanned tag: a '/' before the name makes it kClose, and a '/' before '>' makes it kEmpty.
struct StringSerializer::Tag {
    enum Form { kOpen, kClose, kEmpty };
    std::string name;
    Form form = kOpen;
    std::map<std::string, std::string> attributes;  // a repeated name keeps its last value

    void setAttribute(std::string n, std::string v) { attributes[std::move(n)] = std::move(v); }
};

StringSerializer::StringSerializer() { output_.reserve(256, 10); }

// data_ points into the held copy, so the text stays valid for as long as the reader exists.
StringSerializer::StringSerializer(const RcString& input, ReadRules rules)
    : inputHolder_(input), rules_(rules) {
    data_ = inputHolder_.c_str();
    size_ = static_cast<size_t>(inputHolder_.length());
}

// A null pointer gives an empty input, so the first read fails.
StringSerializer::StringSerializer(const char* data, size_t length, ReadRules rules)
    : data_(data), size_(data ? length : 0), rules_(rules) {}

// The writer is left with an empty output, so it can go on writing a new text.
RcString StringSerializer::takeOutput() {
    RcString out(std::move(output_));
    output_ = RcString();
    return out;
}

RcString StringSerializer::toText(ParamLoader& record) {
    StringSerializer s;
    s.save(record, true);
    return s.takeOutput();
}

// ---------------------------------------------------------------- writer

bool StringSerializer::beginObject(const char* tag) {
    // Tag and attribute names are written unescaped, unlike string values.
    output_.appendFormat("<%s>\r\n", tag ? tag : "");
    return true;
}

bool StringSerializer::endObject(const char* tag) {
    output_.appendFormat("</%s>\r\n", tag ? tag : "");
    return true;
}

bool StringSerializer::beginList(const char* name) {
    output_.appendFormat("<list name=\"%s\">\r\n", name ? name : "");
    return true;
}

// The close tag carries no name; on reading, a list end keeps the item name it had before.
bool StringSerializer::endList(const char*) {
    output_.append("</list>\r\n");
    return true;
}

bool StringSerializer::writeInt(const char* name, int32_t value) {
    output_.appendFormat("<integer name=\"%s\">%d</integer>\r\n", name ? name : "", static_cast<int>(value));
    return true;
}

bool StringSerializer::writeBool(const char* name, bool value) {
    output_.appendFormat("<boolean name=\"%s\">%s</boolean>\r\n", name ? name : "",
                         value ? "true" : "false");
    return true;
}

bool StringSerializer::writeString(const char* name, const RcString& text) {
    // The string, ip and mac lines start with a space; the reader skips blanks before each tag, so
    // this makes no difference when reading back.
    std::string line = " <string name=\"";
    line += name ? name : "";
    line += "\">";
    appendEscaped(line, text);
    line += "</string>\r\n";
    output_.append(line.c_str(), static_cast<int>(line.size()));
    return true;
}

bool StringSerializer::writeIp(const char* name, uint32_t address) {
    char text[16];
    formatDottedAddress(address, text);
    output_.appendFormat(" <ip name=\"%s\">%s</ip>\r\n", name ? name : "", text);
    return true;
}

bool StringSerializer::writeMac(const char* name, const uint8_t* bytes) {
    static const uint8_t kZero[6] = {0, 0, 0, 0, 0, 0};
    // A null MAC pointer writes six zero bytes.
    const uint8_t* b = bytes ? bytes : kZero;
    output_.appendFormat(" <mac name=\"%s\">%02X:%02X:%02X:%02X:%02X:%02X</mac>\r\n",
                         name ? name : "", b[0], b[1], b[2], b[3], b[4], b[5]);
    return true;
}

// List items are written as ordinary objects and the item name is ignored; the reader finds them
// inside a list as kOtherTag items.
bool StringSerializer::beginListItem(const char* tag, const RcString&) { return beginObject(tag); }

bool StringSerializer::endListItem(const char* tag) { return endObject(tag); }

// ---------------------------------------------------------------- reader

void StringSerializer::skipBlanks() {
    while (pos_ < size_ && isBlank(data_[pos_])) ++pos_;
}

// This returns false on any malformed tag and leaves pos_ where scanning stopped. Attributes are
// parsed on close tags too, and "</x/>" is rejected.
bool StringSerializer::readTag(Tag& tag) {
    tag = Tag();
    skipBlanks();
    if (pos_ >= size_ || data_[pos_] != '<') return false;
    ++pos_;
    // Name, with a '/' before it for a close tag.
    if (pos_ < size_ && data_[pos_] == '/') {
        tag.form = Tag::kClose;
        ++pos_;
    }
    // A tag name ends at a blank, '/' or '>', so "<a/>" gives the name "a" with the kEmpty form.
    while (pos_ < size_ && !isBlank(data_[pos_]) && data_[pos_] != '/' && data_[pos_] != '>')
        tag.name += data_[pos_++];
    if (tag.name.empty()) return false;
    // Attributes, then '>' (or "/>" for an empty tag).
    for (;;) {
        skipBlanks();
        if (pos_ >= size_) return false;
        char c = data_[pos_];
        if (c == '>') {
            ++pos_;
            return true;
        }
        if (c == '/') {
            if (tag.form == Tag::kClose) return false;
            tag.form = Tag::kEmpty;
            ++pos_;
            skipBlanks();
            if (pos_ >= size_ || data_[pos_] != '>') return false;
            ++pos_;
            return true;
        }
        // Each pass consumes at least one character, because c here is not a blank, '>' or '/', so
        // the loop always advances. An attribute without '=' gets an empty value.
        std::string name;
        while (pos_ < size_ && !isBlank(data_[pos_]) && data_[pos_] != '=' &&
               data_[pos_] != '/' && data_[pos_] != '>')
            name += data_[pos_++];
        skipBlanks();
        std::string value;
        if (pos_ < size_ && data_[pos_] == '=') {
            ++pos_;
            skipBlanks();
            bool quoted = false;
            while (pos_ < size_) {
                char v = data_[pos_];
                if (v == '"') {
                    // Quotes only toggle quoting and are dropped, so a"b c"d reads as the value ab
                    // cd. Attribute values get no entity decoding.
                    quoted = !quoted;
                    ++pos_;
                    continue;
                }
                if (!quoted && (isBlank(v) || v == '/' || v == '>')) break;
                value += v;
                ++pos_;
            }
        }
        tag.setAttribute(std::move(name), std::move(value));
    }
}

// This collects text up to the next '<' and leaves pos_ on it, so the following readTag sees the
// close tag. It fails if the input ends first. Unknown '&' sequences stay literal, and decoding is
// single-pass: "a&amp;lt;" gives "a&lt;".
bool StringSerializer::readValueText() {
    static const struct {
        const char* text;
        size_t length;
        char ch;
    } kEntities[] = {{"&quot;", 6, '"'}, {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}};
    std::string value;
    while (pos_ < size_) {
        char c = data_[pos_];
        if (c == '<') {
            itemValue_ = value.empty() ? RcString() : RcString(value.data(), static_cast<int>(value.size()));
            return true;
        }
        if (c == '&') {
            bool matched = false;
            for (const auto& e : kEntities) {
                // The length check keeps memcmp inside the input near its end.
                if (size_ - pos_ >= e.length && std::memcmp(data_ + pos_, e.text, e.length) == 0) {
                    value += e.ch;
                    pos_ += e.length;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        value += c;
        ++pos_;
    }
    return false;
}

// A value element needs the open form, exactly one attribute, "name", its text and a matching
// close tag. A list needs the open form with its name, or "</list>". Any other tag becomes
// kOtherTag under its own name, whatever its form or attributes, so "<x>" and "</x>" both give
// kOtherTag x.
bool StringSerializer::readItem() {
    if (pushedBack_) {
        pushedBack_ = false;
        // The pushed-back item is the kOtherTag just read, whose name is still in itemName_.
        return !itemName_.isEmpty();
    }
    Tag tag;
    if (!readTag(tag)) return false;
    static const struct {
        const char* name;
        int32_t type;
    } kValueElements[] = {{"string", kFieldString}, {"integer", kFieldInt}, {"boolean", kFieldBool},
                          {"ip", kFieldIp},         {"mac", kFieldMac}};
    int32_t valueType = -1;
    for (const auto& v : kValueElements)
        if (tag.name == v.name) valueType = v.type;

    auto takeNameAttribute = [&]() -> bool {
        if (tag.attributes.size() != 1 || tag.attributes.begin()->first != "name") return false;
        const std::string& n = tag.attributes.begin()->second;
        itemName_ = n.empty() ? RcString() : RcString(n.data(), static_cast<int>(n.size()));
        return true;
    };

    if (valueType >= 0) {
        // The kind and type are set before the checks below, so a failed value element still
        // leaves them changed.
        itemKind_ = kValue;
        valueType_ = valueType;
        if (tag.form != Tag::kOpen || !takeNameAttribute()) return false;
        if (!readValueText()) return false;
        Tag close;
        if (!readTag(close)) return false;
        // The close tag must name the same element: "<integer name=\"a\">5</string>" fails.
        return close.form == Tag::kClose && close.name == tag.name;
    }
    if (tag.name == "list") {
        if (tag.form == Tag::kEmpty) return false;
        if (tag.form == Tag::kClose) {
            itemKind_ = kListEnd;  // the item name stays
            return true;
        }
        itemKind_ = kListStart;
        return takeNameAttribute();
    }
    itemKind_ = kOtherTag;
    itemName_ = RcString(tag.name.data(), static_cast<int>(tag.name.size()));
    return true;
}

// Reading starts at the current position. After a success, pos_ is just past the record's closing
// tag, so the next load reads the record that follows.
bool StringSerializer::load(ParamLoader& record) { return loadRecord(record, 0); }

// For "<Rec><integer name=\"a\">1</integer><list name=\"xs\"><Item></Item></list></Rec>", the
// first item opens Rec, then a is set, then xs is cleared and given one Item read by a nested
// call, and "</Rec>" ends the record.
bool StringSerializer::loadRecord(ParamLoader& record, int depth) {
    const char* tag = record.tag();
    if (!readItem() || itemKind_ != kOtherTag || !(itemName_ == tag)) return false;
    // Depth 0 is the top record, so at most 65 nested levels load; a record at depth 65 fails
    // after its opening tag is read.
    if (depth > kMaxDepth) return false;
    ParamListBase* list = nullptr;  // the list being read, or null outside lists
    for (;;) {
        if (!readItem()) return false;
        if (list) {
            switch (itemKind_) {
            case kListEnd:
                list = nullptr;
                break;
            case kOtherTag: {
                // The element's opening tag has already been consumed, so it is pushed back for
                // the nested call, which checks it against the element's tag.
                pushedBack_ = true;
                ParamLoader* element = list->newElement();
                // A null element, or one that fails to load, fails the whole record.
                if (!element || !loadRecord(*element, depth + 1)) return false;
                break;
            }
            default:
                return false;  // lists hold records only
            }
            continue;
        }
        switch (itemKind_) {
        case kOtherTag:
            // Any tag other than a list or value element ends the record, and success needs its
            // name to be this record's tag; because form is not checked, "<Rec>" would end it as
            // well as "</Rec>".
            return itemName_ == tag;
        case kListStart: {
            const FieldDesc* row = record.findField(itemName_.c_str());
            list = row ? record.listMember(*row) : nullptr;
            if (!list) return false;
            // Elements already in the list are dropped and replaced by those read.
            list->clear();
            break;
        }
        case kListEnd:
            return false;
        default:
            if (!acceptValue(record)) return false;
            break;
        }
    }
}

// Unknown field names and field types outside the kFieldInt..kFieldMac range are skipped and count
// as success. Otherwise the element type must match the field, or a string element may fill a key
// or secret field; under kService, integer and boolean elements also fill each other's fields.
bool StringSerializer::acceptValue(ParamLoader& record) {
    const FieldDesc* row = record.findField(itemName_.c_str());
    if (!row) return true;  // a field this record does not know
    if (row->type < kFieldInt || row->type > kFieldMac) return true;
    const bool strict = rules_ == ReadRules::kTray;
    const int32_t rt = row->type;
    bool fits = rt == valueType_ ||
                ((rt == kFieldKey || rt == kFieldSecret) && valueType_ == kFieldString);
    if (!strict)
        fits = fits || (rt == kFieldBool && valueType_ == kFieldInt) ||
               (rt == kFieldInt && valueType_ == kFieldBool);
    if (!fits) return false;

    switch (rt) {
    case kFieldInt: {
        int32_t* member = record.intMember(*row);
        if (!member) return false;
        std::string t = trimmed(itemValue_);
        bool whole = false, overflow = false;
        int32_t v;
        // Under kService, "true" and "false" give 1 and 0, and other text is read leniently:
        // "12abc" gives 12, "abc" gives 0, "99999999999" gives INT32_MAX. Under kTray, "12abc",
        // "true" and out-of-range numbers fail.
        if (!strict && t == "true") v = 1;
        else if (!strict && t == "false") v = 0;
        else v = toInt32(t, &whole, &overflow);
        if (strict && (!whole || overflow)) return false;
        *member = v;
        return true;
    }
    case kFieldBool: {
        bool* member = record.boolMember(*row);
        if (!member) return false;
        std::string t = trimmed(itemValue_);
        // The text is trimmed first, so " true " is accepted.
        if (t == "true") *member = true;
        else if (t == "false") *member = false;
        else if (strict) return false;
        else if (t.empty()) *member = false;
        else if (isDigit(t[0])) {
            // Under kService, a leading run of digits is true if any of them is non-zero: "007x"
            // gives true, "000" false, while "-1" or "yes" fails.
            bool nonZero = false;
            for (size_t i = 0; i < t.size() && isDigit(t[i]); ++i) nonZero = nonZero || t[i] != '0';
            *member = nonZero;
        } else {
            return false;
        }
        return true;
    }
    case kFieldIp: {
        uint32_t* member = record.ipMember(*row);
        if (!member) return false;
        // The field is valid only when the parse reports success, and that result is returned as
        // is.
        return parseDottedAddress(itemValue_.c_str(), static_cast<size_t>(itemValue_.length()),
                                  member, DottedSyntax::Padded);
    }
    case kFieldMac: {
        uint8_t* member = record.macMember(*row);
        if (!member) return false;
        parseMacText(itemValue_.c_str(), static_cast<size_t>(itemValue_.length()), member);
        return true;  // a malformed MAC reads as zeros
    }
    case kFieldString:
    case kFieldKey:
    case kFieldSecret: {
        RcString* member = record.stringMember(*row);
        if (!member) return false;
        // The copy keeps itemValue_ unchanged. revealSecret is virtual and does nothing in this
        // class.
        RcString text(itemValue_);
        if (rt == kFieldSecret) revealSecret(text);
        *member = text;
        return true;
    }
    default:
        return false;  // a list name on a value element
    }
}
