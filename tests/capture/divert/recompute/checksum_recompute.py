#!/usr/bin/env python3
"""Checks the divert library's checksum helper against checksums computed here.

Usage: checksum_recompute.py <checksum_cli>

Builds IPv4 and IPv6 packets (TCP, UDP, ICMP, ICMPv6; IPv6 extension headers; fragments;
odd lengths; checksums zeroed, right or wrong), runs every flag combination through the
helper, and compares the packets and counts with an independent computation.
"""
import random
import struct
import subprocess
import sys

NO_IP, NO_ICMP, NO_ICMPV6, NO_TCP, NO_UDP, NO_REPLACE = 1, 2, 4, 8, 16, 2048


def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def parse(p):
    """(ip version, ip header length, transport protocol, transport offset, transport length, fragment)"""
    v = p[0] >> 4
    if v == 4:
        hl = (p[0] & 15) * 4
        total = struct.unpack("!H", p[2:4])[0]
        frag = struct.unpack("!H", p[6:8])[0]
        return 4, hl, p[9], hl, total - hl, bool(frag & 0x3FFF)
    total = 40 + struct.unpack("!H", p[4:6])[0]
    nxt, at, frag = p[6], 40, False
    while nxt in (0, 43, 60, 44, 51):
        if nxt == 44:
            size, frag = 8, True
        elif nxt == 51:
            size = (p[at + 1] + 2) * 4
        else:
            size = (p[at + 1] + 1) * 8
        nxt, at = p[at], at + size
    return 6, at, nxt, at, total - at, frag


def expected(packet, flags):
    p = bytearray(packet)
    ver, hl, proto, t, tlen, frag = parse(p)
    count = 0

    def want(off):
        return not (flags & NO_REPLACE) or p[off:off + 2] == b"\0\0"

    if ver == 4 and not flags & NO_IP and want(10):
        p[10:12] = b"\0\0"
        p[10:12] = struct.pack("!H", csum(bytes(p[:hl])))
        count += 1
    if frag:
        return count, bytes(p)
    kinds = {(4, 1): (2, NO_ICMP, 8), (6, 58): (2, NO_ICMPV6, 8), (4, 6): (16, NO_TCP, 20), (6, 6): (16, NO_TCP, 20),
             (4, 17): (6, NO_UDP, 8), (6, 17): (6, NO_UDP, 8)}
    if (ver, proto) not in kinds:
        return count, bytes(p)
    field, flag, minimum = kinds[(ver, proto)]
    if tlen < minimum or flags & flag or not want(t + field):
        return count, bytes(p)
    if proto == 6 and not (20 <= (p[t + 12] >> 4) * 4 <= tlen):
        return count, bytes(p)
    p[t + field:t + field + 2] = b"\0\0"
    if ver == 4 and proto == 1:
        pseudo = b""
    elif ver == 4:
        pseudo = bytes(p[12:20]) + struct.pack("!BBH", 0, proto, tlen)
    else:
        pseudo = bytes(p[8:40]) + struct.pack("!IxxxB", tlen, proto)
    c = csum(pseudo + bytes(p[t:t + tlen]))
    if proto == 17 and c == 0:
        c = 0xFFFF
    p[t + field:t + field + 2] = struct.pack("!H", c)
    return count + 1, bytes(p)


def transport(proto, rnd, payload):
    if proto == 6:
        return struct.pack("!HHIIBBHHH", rnd.randrange(65536), rnd.randrange(65536), rnd.getrandbits(32), 0, 5 << 4,
                           0x18, 512, rnd.choice([0, rnd.randrange(65536)]), 0) + payload
    if proto == 17:
        return struct.pack("!HHHH", rnd.randrange(65536), 53, 8 + len(payload), rnd.choice([0, 0x1234])) + payload
    return struct.pack("!BBHHH", 8, 0, rnd.choice([0, 0xBEEF]), 7, 1) + payload


def ipv4(proto, body, rnd, frag=0):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 1, frag, 64, proto, rnd.choice([0, 0xABCD]),
                    bytes(rnd.randrange(256) for _ in range(4)), bytes(rnd.randrange(256) for _ in range(4)))
    return h + body


def ipv6(proto, body, rnd, extensions=()):
    ext, nxt = b"", proto
    for kind in reversed(extensions):
        if kind == 44:
            ext = struct.pack("!BBHI", nxt, 0, 0, 1) + ext
        elif kind == 51:
            ext = struct.pack("!BB", nxt, 1) + b"\0" * 10 + ext
        else:
            ext = struct.pack("!BB", nxt, 0) + b"\0" * 6 + ext
        nxt = kind
    h = struct.pack("!IHBB", 0x60000000, len(ext) + len(body), nxt, 64)
    return h + bytes(rnd.randrange(256) for _ in range(32)) + ext + body


def udp_summing_to_zero():
    """A UDP datagram whose checksum computes to 0 (stored as 0xFFFF)."""
    src, dst = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])
    payload = bytearray(b"\0\0ab")
    udp = struct.pack("!HHHH", 1000, 2000, 8 + len(payload), 0) + payload
    pseudo = src + dst + struct.pack("!BBH", 0, 17, len(udp))
    payload[0:2] = struct.pack("!H", csum(pseudo + udp))
    udp = struct.pack("!HHHH", 1000, 2000, 8 + len(payload), 0) + payload
    assert csum(pseudo + udp) == 0
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, src, dst)
    return h + udp


def main():
    rnd = random.Random(20)
    packets = [udp_summing_to_zero()]
    for _ in range(120):
        payload = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 40)))
        proto = rnd.choice([6, 17, 1])
        packets.append(ipv4(proto, transport(proto, rnd, payload), rnd))
        v6proto = rnd.choice([6, 17, 58])
        exts = rnd.choice([(), (0,), (43,), (60,), (51,), (0, 43, 60), (44,), (0, 51, 60)])
        packets.append(ipv6(v6proto, transport(v6proto, rnd, payload), rnd, exts))
    packets.append(ipv4(6, transport(6, rnd, b"x" * 10), rnd, frag=0x2000))     # more fragments
    packets.append(ipv4(17, transport(17, rnd, b"y" * 9), rnd, frag=0x0003))    # a later fragment
    packets.append(ipv4(47, b"\1\2\3\4", rnd))                                  # no checksum of ours
    flag_sets = [0, NO_REPLACE, NO_IP | NO_ICMP | NO_ICMPV6 | NO_TCP | NO_UDP,
                 NO_REPLACE | NO_IP | NO_ICMP | NO_ICMPV6 | NO_TCP | NO_UDP]
    flag_sets += [f for f in (NO_IP, NO_ICMP, NO_ICMPV6, NO_TCP, NO_UDP)]
    flag_sets += [f | NO_REPLACE for f in (NO_IP, NO_ICMP, NO_ICMPV6, NO_TCP, NO_UDP)]
    lines, wanted = [], []
    for p in packets:
        for f in flag_sets:
            lines.append("%d %s" % (f, p.hex()))
            wanted.append(expected(p, f))
    out = subprocess.run([sys.argv[1]], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    got = out.stdout.split("\n")
    failures = 0
    for line, (count, packet), answer in zip(lines, wanted, got):
        n, hexed = answer.split(" ")
        if int(n) != count or hexed != packet.hex():
            failures += 1
            if failures <= 5:
                print("MISMATCH for", line, "\n  got     ", answer, "\n  expected", count, packet.hex())
    checked = len(lines)
    zero_udp = bytes.fromhex(got[0].split(" ")[1])
    if zero_udp[26:28] != b"\xff\xff":
        print("a UDP checksum that computes to 0 was not stored as 0xFFFF")
        failures += 1
    all_five = [a for l, a in zip(lines, got) if l.startswith("31 ")]
    if any(a.split(" ")[0] != "0" for a in all_five):
        print("all five exclusions set something")
        failures += 1
    print("checked %d packet runs, %d failures" % (checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
