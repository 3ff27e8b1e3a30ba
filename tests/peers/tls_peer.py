#!/usr/bin/env python3
"""TLS server peer for the TLS client tests.

It connects to the test's listening port (so the test never has to find the peer's port)
and then acts as the TLS *server* on that connection. TLS runs over memory BIOs, so the
peer decides exactly which bytes go into which socket write: two records in one write, a
record split across writes, the handshake's last flight together with a record.

    tls_peer.py PORT CERT KEY SCENARIO [ARG]

Scenarios:
  close-early     connect and close before any TLS byte
  echo            echo every record back until the client closes
  two-records     after the handshake, two records ("first", "second") in one write
  split           one record ("split-record") written in two parts, 300 ms apart
  close-notify    a record ("bye"), then close_notify; the TCP connection stays open
                  for ARG seconds (default 5)
  with-finished   the handshake's last flight and a record ("early") in one write
  record-sizes    reads ARG bytes of plaintext and answers with the plaintext size of
                  every record they came in, as "n,n,...\n"
  sink            reads ARG bytes, answers "done N\n"
  source          sends ARG bytes in records of 16 KB, then waits for the client's close
  plain-sink      no TLS: reads ARG bytes, answers "done N\n"
  plain-source    no TLS: sends ARG bytes, then waits for the client's close
Standard library only.
"""
import socket
import ssl
import sys
import time


def pump_out(sock, out_bio):
    data = out_bio.read()
    if data:
        sock.sendall(data)
    return data


def recv_some(sock, n=65536):
    data = sock.recv(n)
    if not data:
        raise EOFError("peer closed")
    return data


def handshake(sock, tls, in_bio, out_bio, hold_last=False):
    """Runs the server handshake. With hold_last the last flight is returned unsent."""
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            pump_out(sock, out_bio)
            in_bio.write(recv_some(sock))
    last = out_bio.read()
    if hold_last:
        return last
    if last:
        sock.sendall(last)
    return b""


def read_plain(sock, tls, in_bio, want):
    got = b""
    while len(got) < want:
        try:
            got += tls.read(65536)
        except ssl.SSLWantReadError:
            in_bio.write(recv_some(sock))
    return got


def record_sizes(sock, tls, in_bio, want):
    """Feeds the incoming stream one TLS record at a time and notes each plaintext size."""
    raw = b""
    sizes = []
    total = 0
    while total < want:
        while len(raw) < 5 or len(raw) < 5 + int.from_bytes(raw[3:5], "big"):
            raw += recv_some(sock)
        n = 5 + int.from_bytes(raw[3:5], "big")
        in_bio.write(raw[:n])
        raw = raw[n:]
        try:
            plain = tls.read(65536)
        except ssl.SSLWantReadError:
            plain = b""
        sizes.append(len(plain))
        total += len(plain)
    return sizes


def main():
    port, cert, key, scenario = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    arg = sys.argv[5] if len(sys.argv) > 5 else None
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if scenario == "close-early":
        sock.close()
        return
    if scenario == "plain-sink":
        want, got = int(arg), 0
        while got < want:
            got += len(recv_some(sock, 1 << 20))
        sock.sendall(b"done %d\n" % got)
        time.sleep(0.5)
        sock.close()
        return
    if scenario == "plain-source":
        left = int(arg)
        block = b"x" * 65536
        while left > 0:
            n = min(left, len(block))
            sock.sendall(block[:n])
            left -= n
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
        sock.close()
        return
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    in_bio, out_bio = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(in_bio, out_bio, server_side=True)

    if scenario == "with-finished":
        last = handshake(sock, tls, in_bio, out_bio, hold_last=True)
        tls.write(b"early")
        sock.sendall(last + out_bio.read())
    else:
        handshake(sock, tls, in_bio, out_bio)

    if scenario == "echo" or scenario == "with-finished":
        while True:
            try:
                data = tls.read(65536)
            except ssl.SSLWantReadError:
                try:
                    in_bio.write(recv_some(sock))
                except (EOFError, OSError):
                    break
                continue
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                break
            if not data:
                break
            tls.write(data)
            pump_out(sock, out_bio)
    elif scenario == "two-records":
        tls.write(b"first")
        tls.write(b"second")
        sock.sendall(out_bio.read())
        read_plain(sock, tls, in_bio, 2)
    elif scenario == "split":
        tls.write(b"split-record")
        rec = out_bio.read()
        sock.sendall(rec[:7])
        time.sleep(0.3)
        sock.sendall(rec[7:])
        read_plain(sock, tls, in_bio, 2)
    elif scenario == "close-notify":
        tls.write(b"bye")
        try:
            tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        sock.sendall(out_bio.read())
        time.sleep(float(arg or 5))
    elif scenario == "record-sizes":
        sizes = record_sizes(sock, tls, in_bio, int(arg))
        tls.write((",".join(str(s) for s in sizes) + "\n").encode())
        pump_out(sock, out_bio)
        time.sleep(0.5)
    elif scenario == "sink":
        want = int(arg)
        got = 0
        while got < want:
            try:
                got += len(tls.read(1 << 20))
            except ssl.SSLWantReadError:
                in_bio.write(recv_some(sock, 1 << 20))
        tls.write(b"done %d\n" % got)
        pump_out(sock, out_bio)
        time.sleep(0.5)
    elif scenario == "source":
        left = int(arg)
        block = b"x" * 16384
        while left > 0:
            n = min(left, len(block))
            tls.write(block[:n])
            left -= n
            if out_bio.pending > 256 * 1024 or left == 0:
                pump_out(sock, out_bio)
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
    sock.close()


if __name__ == "__main__":
    main()
