#!/usr/bin/env python3
"""Checks the VPN test peer on its own, with a client written here (plain mode)."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import vpn_peer  # noqa: E402


def recv_frames(sock, reassembler, want):
    got = []
    sock.settimeout(10)
    while len(got) < want:
        data = sock.recv(65536)
        if not data:
            break
        got += reassembler.push(data)
    return got


def main():
    tmp = tempfile.mkdtemp()
    port_file = os.path.join(tmp, "port")
    events = os.path.join(tmp, "events")
    peer = subprocess.Popen([sys.executable, os.path.join(HERE, "vpn_peer.py"), "--plain",
                             "--port-file", port_file, "--events", events])
    try:
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        port = int(open(port_file).read())
        # Reassembly: a frame split byte by byte and several frames in one piece.
        r = vpn_peer.Reassembler()
        two = vpn_peer.frame(0x1000, b"abc") + vpn_peer.frame(0x3000, b"\x01\x00xy")
        out = []
        for b in two:
            out += r.push(bytes([b]))
        assert out == [(0x1000, b"abc"), (0x3000, b"\x01\x00xy")], out
        try:
            vpn_peer.Reassembler().push(b"\0\0\x02\x00")
            raise AssertionError("short length accepted")
        except ValueError:
            pass

        echo = socket.socket()
        echo.bind(("127.0.0.1", 0))
        echo.listen(1)

        def serve_echo():
            c, _ = echo.accept()
            while True:
                d = c.recv(4096)
                if not d:
                    c.shutdown(socket.SHUT_WR)
                    return
                c.sendall(d)

        threading.Thread(target=serve_echo, daemon=True).start()

        s = socket.create_connection(("127.0.0.1", port))
        r = vpn_peer.Reassembler()
        login = vpn_peer.record_text("LOGIN", [("string", "LOGIN", "joana"), ("string", "PASSWORD", "senha")])
        s.sendall(vpn_peer.control(101, 3, login))
        (ch, body), = recv_frames(s, r, 1)
        assert ch == 0 and struct.unpack("<II", body[:8]) == (102, 0), body
        cfg = vpn_peer.record_text("VPN_IPCONF", [("boolean", "GATEWAY", "false"), ("ip", "LOCAL_IP", "0.0.0.0"),
                                                  ("ip", "LOCAL_MASK", "0.0.0.0"), ("ip", "REMOTE_IP", "0.0.0.0"),
                                                  ("ip", "REMOTE_MASK", "0.0.0.0")])
        s.sendall(vpn_peer.control(200, 4, cfg))
        frames = recv_frames(s, r, 2)
        assert struct.unpack("<I", frames[0][1][:4])[0] == 201
        values = vpn_peer.parse_record(frames[0][1][8:].split(b"\0")[0].decode())
        assert values["REMOTE_IP"].startswith("10.99.0."), values
        assert struct.unpack("<I", frames[1][1][:4])[0] == 202
        s.sendall(vpn_peer.frame(0x1000, b"P" * 60))
        assert recv_frames(s, r, 1) == [(0x1000, b"P" * 60)]
        dport = echo.getsockname()[1]
        s.sendall(vpn_peer.stream_control(7, 1, 0x0100000A, 0x0100007F, 1234, dport))
        s.sendall(vpn_peer.frame(0x3000, struct.pack("<H", 7) + b"hello"))
        s.sendall(vpn_peer.stream_control(7, 4))
        data = b""
        eof = False
        while not eof:
            for ch, body in recv_frames(s, r, 1):
                if ch == 0x3000:
                    data += body[2:]
                elif ch == 0x2000 and struct.unpack("<HH", body[:4])[1] == 4:
                    eof = True
        assert data == b"hello", data
        s.close()
        print("vpn peer self-test passed")
    finally:
        peer.kill()
        peer.wait()


if __name__ == "__main__":
    main()
