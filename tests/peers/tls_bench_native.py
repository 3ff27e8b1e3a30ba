#!/usr/bin/env python3
"""Native reference for the TLS benchmark: a Python ssl client sends BYTES to a Python ssl
server (a process of its own, as the peers of the other transfers are) over loopback with
TLS 1.2, as the Schannel sessions negotiate, and the rate is written to OUT as "MB/s".
Standard library only.

    tls_bench_native.py CERT KEY BYTES OUT
"""
import os
import socket
import ssl
import sys
import time


def main():
    cert, key, total, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_ctx.load_cert_chain(cert, key)
    server_ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    child = os.fork()
    if child == 0:
        conn, _ = listener.accept()
        with server_ctx.wrap_socket(conn, server_side=True) as tls:
            got = 0
            while got < total:
                data = tls.recv(1 << 20)
                if not data:
                    break
                got += len(data)
            tls.sendall(b"done")
        os._exit(0)
    listener.close()
    client_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client_ctx.check_hostname = False
    client_ctx.verify_mode = ssl.CERT_NONE
    block = b"x" * 65536
    with client_ctx.wrap_socket(socket.create_connection(("127.0.0.1", port))) as tls:
        start = time.perf_counter()
        left = total
        while left > 0:
            n = min(left, len(block))
            tls.sendall(block[:n])
            left -= n
        tls.recv(16)
        elapsed = time.perf_counter() - start
    os.waitpid(child, 0)
    with open(out + ".tmp", "w") as f:
        f.write("%.1f\n" % (total / elapsed / 1e6))
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
