/*
 * Compiles filter text into a flat program of compare instructions. The lexer splits the text into
 * tokens ending with End. A recursive-descent parser builds a tree in one node vector, turning
 * each test into a field, a constant and a compare node. The emitter then gives each compare a
 * success and a failure jump to another instruction, kAccept or kReject, and writes them reversed
 * so the entry is first. Each failure stores a reason and a text offset in `why` when it is given.
 */
#include "capture/divert/DivertFilter.h"

#include <cstring>

#include "core/codec/DottedAddress.h"

using namespace divert;

namespace {

struct FieldName {
    const char* name;
    DivertField field;
};

// Scanned in order by divertFieldByName. Names match ignoring case and only in full, so
// "TCP.SrcPort" finds TcpSrcPort but "tcp.Src" finds nothing.
const FieldName kFields[] = {
    {"true", DivertField::True},
    {"false", DivertField::False},
    {"outbound", DivertField::Outbound},
    {"inbound", DivertField::Inbound},
    {"ifIdx", DivertField::IfIdx},
    {"subIfIdx", DivertField::SubIfIdx},
    {"ip", DivertField::Ip},
    {"ipv6", DivertField::Ipv6},
    {"icmp", DivertField::Icmp},
    {"icmpv6", DivertField::Icmpv6},
    {"tcp", DivertField::Tcp},
    {"udp", DivertField::Udp},
    {"ip.HdrLength", DivertField::IpHdrLength},
    {"ip.TOS", DivertField::IpTos},
    {"ip.Length", DivertField::IpLength},
    {"ip.Id", DivertField::IpId},
    {"ip.DF", DivertField::IpDf},
    {"ip.MF", DivertField::IpMf},
    {"ip.FragOff", DivertField::IpFragOff},
    {"ip.TTL", DivertField::IpTtl},
    {"ip.Protocol", DivertField::IpProtocol},
    {"ip.Checksum", DivertField::IpChecksum},
    {"ip.SrcAddr", DivertField::IpSrcAddr},
    {"ip.DstAddr", DivertField::IpDstAddr},
    {"ipv6.TrafficClass", DivertField::Ipv6TrafficClass},
    {"ipv6.FlowLabel", DivertField::Ipv6FlowLabel},
    {"ipv6.Length", DivertField::Ipv6Length},
    {"ipv6.NextHdr", DivertField::Ipv6NextHdr},
    {"ipv6.HopLimit", DivertField::Ipv6HopLimit},
    {"ipv6.SrcAddr", DivertField::Ipv6SrcAddr},
    {"ipv6.DstAddr", DivertField::Ipv6DstAddr},
    {"icmp.Type", DivertField::IcmpType},
    {"icmp.Code", DivertField::IcmpCode},
    {"icmp.Checksum", DivertField::IcmpChecksum},
    {"icmp.Body", DivertField::IcmpBody},
    {"icmpv6.Type", DivertField::Icmpv6Type},
    {"icmpv6.Code", DivertField::Icmpv6Code},
    {"icmpv6.Checksum", DivertField::Icmpv6Checksum},
    {"icmpv6.Body", DivertField::Icmpv6Body},
    {"tcp.SrcPort", DivertField::TcpSrcPort},
    {"tcp.DstPort", DivertField::TcpDstPort},
    {"tcp.SeqNum", DivertField::TcpSeqNum},
    {"tcp.AckNum", DivertField::TcpAckNum},
    {"tcp.HdrLength", DivertField::TcpHdrLength},
    {"tcp.Urg", DivertField::TcpUrg},
    {"tcp.Ack", DivertField::TcpAck},
    {"tcp.Psh", DivertField::TcpPsh},
    {"tcp.Rst", DivertField::TcpRst},
    {"tcp.Syn", DivertField::TcpSyn},
    {"tcp.Fin", DivertField::TcpFin},
    {"tcp.Window", DivertField::TcpWindow},
    {"tcp.Checksum", DivertField::TcpChecksum},
    {"tcp.UrgPtr", DivertField::TcpUrgPtr},
    {"tcp.PayloadLength", DivertField::TcpPayloadLength},
    {"udp.SrcPort", DivertField::UdpSrcPort},
    {"udp.DstPort", DivertField::UdpDstPort},
    {"udp.Length", DivertField::UdpLength},
    {"udp.Checksum", DivertField::UdpChecksum},
    {"udp.PayloadLength", DivertField::UdpPayloadLength},
};

// Only A to Z are changed; every other byte is returned as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Compares `length` bytes of `word` with the whole of `name`, ignoring case. A length that differs
// fails before any byte is compared.
bool sameWord(const char* word, size_t length, const char* name) {
    if (std::strlen(name) != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (lower(word[i]) != lower(name[i])) return false;
    return true;
}

// ---- Tokens ----------------------------------------------------------------------------

enum class Tok { LParen, RParen, And, Or, Not, Test, Question, Colon, Word, End };

struct Token {
    Tok kind;
    DivertTest test;   // Tok::Test
    // Reported in errors, as in "unexpected character at 7".
    size_t at;         // offset in the text
    size_t length;     // Tok::Word
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isWordChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == ':'; }

class Lexer {
public:
    Lexer(const char* text, std::string* why) : text_(text), why_(why) {}

    bool run(std::vector<Token>& tokens) {
        size_t i = 0;
        for (;;) {
            while (isSpace(text_[i])) ++i;
            if (text_[i] == '\0') break;
            // Checked before each new token; the End token is appended after the loop, so a list
            // can reach kMaxFilterTokens plus one.
            if (tokens.size() == kMaxFilterTokens) return fail(i, "too many tokens");
            Token t{Tok::End, DivertTest::Equal, i, 0};
            // `d` is at worst the terminator, since `c` is not.
            const char c = text_[i], d = text_[i + 1];
            // '=' and '==' both mean equal. '!' before '=' means not equal, otherwise not. '<='
            // and '>=' are tried before '<' and '>'.
            if (c == '(') t.kind = Tok::LParen, ++i;
            else if (c == ')') t.kind = Tok::RParen, ++i;
            else if (c == '?') t.kind = Tok::Question, ++i;
            else if (c == '&' && d == '&') t.kind = Tok::And, i += 2;
            else if (c == '|' && d == '|') t.kind = Tok::Or, i += 2;
            else if (c == '=') t.kind = Tok::Test, t.test = DivertTest::Equal, i += d == '=' ? 2 : 1;
            else if (c == '!' && d == '=') t.kind = Tok::Test, t.test = DivertTest::NotEqual, i += 2;
            else if (c == '!') t.kind = Tok::Not, ++i;
            else if (c == '<') t.kind = Tok::Test, t.test = d == '=' ? DivertTest::LessEqual : DivertTest::Less, i += d == '=' ? 2 : 1;
            else if (c == '>') t.kind = Tok::Test, t.test = d == '=' ? DivertTest::GreaterEqual : DivertTest::Greater, i += d == '=' ? 2 : 1;
            else if (isAlnum(c) || c == '_' || (c == ':' && d == ':')) {
                // A word starts with a letter, a digit, '_' or "::" (as in "::1"); a lone ':' is
                // the Colon of a choice. Because ':' continues a word, in "x ? y:z" the text "y:z"
                // is one word, so the Colon needs a space or an operator before it.
                size_t end = i;
                while (isWordChar(text_[end])) ++end;
                if (end - i > kMaxWordLength) return fail(i, "word too long");
                t.kind = Tok::Word;
                t.length = end - i;
                // "and", "or" and "not", in any case, are keyword forms of &&, || and !, so they
                // can never name a field.
                if (sameWord(text_ + i, t.length, "and")) t.kind = Tok::And;
                else if (sameWord(text_ + i, t.length, "or")) t.kind = Tok::Or;
                else if (sameWord(text_ + i, t.length, "not")) t.kind = Tok::Not;
                i = end;
            } else if (c == ':') {
                t.kind = Tok::Colon, ++i;
            } else {
                return fail(i, "unexpected character");
            }
            tokens.push_back(t);
        }
        // End sits at the text's length, so an error found at the end reports that offset.
        tokens.push_back(Token{Tok::End, DivertTest::Equal, i, 0});
        return true;
    }

private:
    bool fail(size_t at, const char* reason) {
        if (why_) *why_ = std::string(reason) + " at " + std::to_string(at);
        return false;
    }
    const char* text_;
    std::string* why_;
};

// ---- Values ----------------------------------------------------------------------------

struct Value {
    // A number or an IPv4 address uses only words[0]. An IPv6 address fills all four words, with
    // its first two groups in words[3].
    uint32_t words[4] = {};   // least significant first
    enum Kind { Number, Ipv4, Ipv6 } kind = Number;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parseNumber(const char* w, size_t n, uint32_t& out) {
    uint64_t v = 0;
    // "0x" alone (n == 2) takes the decimal path and fails on the 'x'. "0x1F" gives 31;
    // "4294967296" fails at its last digit, once the value passes 0xFFFFFFFF.
    if (n > 2 && w[0] == '0' && lower(w[1]) == 'x') {
        for (size_t i = 2; i < n; ++i) {
            const int d = hexDigit(w[i]);
            if (d < 0) return false;
            v = v * 16 + unsigned(d);
            if (v > 0xFFFFFFFFull) return false;
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (w[i] < '0' || w[i] > '9') return false;
            v = v * 10 + unsigned(w[i] - '0');
            if (v > 0xFFFFFFFFull) return false;
        }
    }
    out = uint32_t(v);
    return true;
}

// Eight groups of one to four hex digits, at most one "::" standing for one or more
// groups of zeros.
bool parseIpv6(const char* w, size_t n, uint32_t (&words)[4]) {
    uint16_t groups[8] = {};
    int count = 0, gap = -1;
    size_t i = 0;
    if (n >= 2 && w[0] == ':' && w[1] == ':') {
        gap = 0;
        i = 2;
    } else if (n >= 1 && w[0] == ':') {
        return false;
    }
    while (i < n) {
        size_t digits = 0;
        uint32_t g = 0;
        while (i < n && hexDigit(w[i]) >= 0 && digits < 5) g = g * 16 + unsigned(hexDigit(w[i++])), ++digits;
        // A fifth digit stops the reading and is counted, so a group of five or more digits is
        // refused rather than cut short.
        if (digits == 0 || digits > 4 || count == 8) return false;
        groups[count++] = uint16_t(g);
        if (i == n) break;
        if (w[i] != ':') return false;
        ++i;
        if (i < n && w[i] == ':') {
            // A second "::" is refused.
            if (gap >= 0) return false;
            gap = count;
            ++i;
        } else if (i == n) {
            return false;   // a single trailing ':'
        }
    }
    if (gap < 0 && count != 8) return false;
    // With a gap, at most 7 groups may be given, so "::" always stands for at least one zero
    // group.
    if (gap >= 0 && count > 7) return false;
    uint16_t full[8] = {};
    if (gap < 0) {
        std::memcpy(full, groups, sizeof full);
    } else {
        for (int k = 0; k < gap; ++k) full[k] = groups[k];
        const int tail = count - gap;
        // For example, "fe80::1" gives groups fe80 and 1 with the gap at 1. full becomes
        // fe80,0,0,0,0,0,0,1, so words[3] = 0xFE800000 and words[0] = 1.
        for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
    }
    for (int k = 0; k < 4; ++k) words[3 - k] = uint32_t(full[2 * k]) << 16 | full[2 * k + 1];
    return true;
}

bool parseValue(const char* w, size_t n, Value& v) {
    // Any ':' makes the word an IPv6 address; otherwise any '.' makes it an IPv4 address;
    // otherwise it is a number.
    if (std::memchr(w, ':', n)) {
        v.kind = Value::Ipv6;
        return parseIpv6(w, n, v.words);
    }
    if (std::memchr(w, '.', n)) {
        uint32_t network = 0;
        if (!parseDottedAddress(w, n, &network, DottedSyntax::Strict)) return false;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&network);
        v.kind = Value::Ipv4;
        // The four bytes of `network` are taken in memory order, with the first as the most
        // significant.
        v.words[0] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return true;
    }
    v.kind = Value::Number;
    return parseNumber(w, n, v.words[0]);
}

// ---- Parse tree ------------------------------------------------------------------------

struct Node {
    // Field and Constant nodes appear only as operands a and b of a Compare. a, b and c index
    // nodes_, and c is used only by Choice.
    enum Kind { Field, Constant, Compare, And, Or, Not, Choice };
    explicit Node(Kind k) : kind(k) {}
    Kind kind;
    DivertField field = DivertField::True;
    DivertTest test = DivertTest::Equal;
    Value value;
    int a = -1, b = -1, c = -1;   // children
};

class Parser {
public:
    Parser(const char* text, const std::vector<Token>& tokens, int layer, std::string* why)
        : text_(text), tokens_(tokens), layer_(layer), why_(why) {}

    bool run(int& root) {
        if (!expression(root)) return false;
        if (peek() != Tok::End) return fail("unexpected token");
        return true;
    }

    const std::vector<Node>& nodes() const { return nodes_; }

private:
    // Never runs past End: the parser advances only over a token it has just matched, and every
    // rule fails when it meets End.
    Tok peek() const { return tokens_[pos_].kind; }

    bool fail(const char* reason) {
        if (why_) *why_ = std::string(reason) + " at " + std::to_string(tokens_[pos_].at);
        return false;
    }

    bool add(const Node& n, int& index) {
        // Each test adds three nodes, so the limit allows about a third as many tests.
        if (nodes_.size() == kMaxFilterNodes) return fail("too many nodes");
        nodes_.push_back(n);
        index = int(nodes_.size() - 1);
        return true;
    }

    // `a` is copied into the node before `out` is written, so either and both can pass the same
    // variable as both arguments.
    bool joined(Node::Kind kind, int a, int b, int& out) {
        Node n(kind);
        n.a = a;
        n.b = b;
        return add(n, out);
    }

    // choice := either [ '?' choice ':' choice ]
    bool expression(int& out) {
        int condition;
        if (!either(condition)) return false;
        if (peek() != Tok::Question) {
            out = condition;
            return true;
        }
        ++pos_;
        int yes, no;
        if (!expression(yes)) return false;
        if (peek() != Tok::Colon) return fail("':' expected");
        ++pos_;
        if (!expression(no)) return false;
        Node n(Node::Choice);
        n.a = condition;
        n.b = yes;
        n.c = no;
        return add(n, out);
    }

    bool either(int& out) {
        if (!both(out)) return false;
        // Builds left to right: "a or b or c" becomes Or(Or(a, b), c). The same holds for and.
        while (peek() == Tok::Or) {
            ++pos_;
            int right;
            if (!both(right) || !joined(Node::Or, out, right, out)) return false;
        }
        return true;
    }

    bool both(int& out) {
        if (!unary(out)) return false;
        while (peek() == Tok::And) {
            ++pos_;
            int right;
            if (!unary(right) || !joined(Node::And, out, right, out)) return false;
        }
        return true;
    }

    bool unary(int& out) {
        if (peek() == Tok::Not) {
            ++pos_;
            int inner;
            // Each '!' adds its own Not node, so "not not tcp" nests two.
            return unary(inner) && joined(Node::Not, inner, -1, out);
        }
        if (peek() == Tok::LParen) {
            ++pos_;
            if (!expression(out)) return false;
            if (peek() != Tok::RParen) return fail("')' expected");
            ++pos_;
            return true;
        }
        return test(out);
    }

    bool test(int& out) {
        if (peek() != Tok::Word) return fail("field expected");
        const Token& name = tokens_[pos_];
        Node field(Node::Field);
        if (!divertFieldByName(text_ + name.at, name.length, field.field)) return fail("unknown field");
        // At layer 1, "outbound" and "inbound" are refused even when only named alone.
        if (layer_ != 0 && divertFieldNeedsDirection(field.field))
            return fail("no direction at this layer");
        ++pos_;
        Node constant(Node::Constant);
        Node compare(Node::Compare);
        // A bare "tcp" is compared with the Constant node's all-zero value, so it means tcp != 0.
        compare.test = DivertTest::NotEqual;   // a field alone: true when not 0
        if (peek() == Tok::Test) {
            compare.test = tokens_[pos_].test;
            ++pos_;
            if (peek() != Tok::Word) return fail("value expected");
            const Token& v = tokens_[pos_];
            if (!parseValue(text_ + v.at, v.length, constant.value)) return fail("bad value");
            // A wide field (an IPv6 address field) takes an IPv6 address or a number. Any other
            // field takes a number or an IPv4 address.
            const bool wide = divertFieldIsWide(field.field);
            if (constant.value.kind == Value::Ipv6 && !wide) return fail("IPv6 address for a narrow field");
            if (constant.value.kind == Value::Ipv4 && wide) return fail("IPv4 address for an IPv6 field");
            ++pos_;
        }
        int f, c;
        // Field and constant are added first, so the compare has the highest index of the three.
        if (!add(field, f) || !add(constant, c)) return false;
        compare.a = f;
        compare.b = c;
        return add(compare, out);
    }

    const char* text_;
    const std::vector<Token>& tokens_;
    int layer_;
    std::string* why_;
    size_t pos_ = 0;
    std::vector<Node> nodes_;
};

// ---- Code ------------------------------------------------------------------------------

struct Instruction {
    DivertField field;
    DivertTest test;
    int success, failure;   // emission indices, or kAccept/kReject
    uint32_t value[4];
};

class Emitter {
public:
    explicit Emitter(const std::vector<Node>& nodes) : nodes_(nodes) {}

    // The first instruction of the node's code, which goes to `yes` when the node holds
    // and to `no` when it does not. Code is emitted after the code it jumps to; reversed,
    // every jump runs forward.
    int emit(int index, int yes, int no) {
        const Node& n = nodes_[size_t(index)];
        switch (n.kind) {
            // And: a's success enters b's code and either failure rejects. For "tcp and udp", udp
            // is emitted first (index 0: Accept/Reject), then tcp (index 1: success 0, failure
            // Reject), so the entry is 1. Or mirrors this, with a's failure entering b.
            case Node::And: return emit(n.a, emit(n.b, yes, no), no);
            case Node::Or: return emit(n.a, yes, emit(n.b, yes, no));
            case Node::Not: return emit(n.a, no, yes);
            case Node::Choice: {
                const int second = emit(n.c, yes, no);
                const int first = emit(n.b, yes, no);
                // Both branches are emitted before the condition, so the condition's code is the
                // entry and jumps to the first instruction of either branch.
                return emit(n.a, first, second);
            }
            case Node::Compare: {
                Instruction in{nodes_[size_t(n.a)].field, n.test, yes, no, {}};
                std::memcpy(in.value, nodes_[size_t(n.b)].value.words, sizeof in.value);
                code_.push_back(in);
                return int(code_.size() - 1);
            }
            default: return no;   // operands never stand alone
        }
    }

    // The code in reverse order of emission: the entry, emitted last, comes first.
    void write(std::vector<uint8_t>& object) const {
        const int count = int(code_.size());
        object.assign(size_t(count) * kInstructionBytes, 0);
        // With a count of 2, target 0 becomes 1 and target 1 becomes 0. kAccept and kReject are
        // kept as they are.
        auto place = [count](int target) -> uint16_t {
            if (target == kAccept || target == kReject) return uint16_t(target);
            return uint16_t(count - 1 - target);
        };
        for (int i = 0; i < count; ++i) {
            const Instruction& in = code_[size_t(count - 1 - i)];
            // Byte 0 is the field, byte 1 the test, bytes 2-3 success and 4-5 failure in native
            // order, and 6-21 the four value words. Any further bytes stay zero from assign.
            uint8_t* p = object.data() + size_t(i) * kInstructionBytes;
            p[0] = uint8_t(in.field);
            p[1] = uint8_t(in.test);
            const uint16_t success = place(in.success), failure = place(in.failure);
            std::memcpy(p + 2, &success, 2);
            std::memcpy(p + 4, &failure, 2);
            std::memcpy(p + 6, in.value, 16);
        }
    }

    int size() const { return int(code_.size()); }

private:
    const std::vector<Node>& nodes_;
    std::vector<Instruction> code_;
};

}  // namespace

bool divertFieldByName(const char* name, size_t length, DivertField& field) {
    for (const FieldName& f : kFields)
        if (sameWord(name, length, f.name)) {
            field = f.field;
            return true;
        }
    return false;
}

bool divertFieldIsWide(DivertField field) {
    return field == DivertField::Ipv6SrcAddr || field == DivertField::Ipv6DstAddr;
}

bool divertFieldNeedsDirection(DivertField field) {
    return field == DivertField::Outbound || field == DivertField::Inbound;
}

bool compileDivertFilter(const char* text, int layer, std::vector<uint8_t>& object, std::string* why) {
    if (!text) {
        if (why) *why = "no filter";
        return false;
    }
    // Only layers 0 and 1 are accepted; the direction fields are allowed only at layer 0.
    if (layer != 0 && layer != 1) {
        if (why) *why = "bad layer";
        return false;
    }
    std::vector<Token> tokens;
    if (!Lexer(text, why).run(tokens)) return false;
    Parser parser(text, tokens, layer, why);
    int root = -1;
    if (!parser.run(root)) return false;
    Emitter emitter(parser.nodes());
    // The root's code accepts when the whole filter holds and rejects otherwise. The entry is the
    // index it returns.
    const int entry = emitter.emit(root, kAccept, kReject);
    // A filter always has at least one comparison: its root is one or joins them.
    if (emitter.size() == 0 || entry != emitter.size() - 1) {
        if (why) *why = "no test";
        return false;
    }
    emitter.write(object);
    return true;
}
