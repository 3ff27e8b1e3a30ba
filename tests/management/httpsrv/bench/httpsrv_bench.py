#!/usr/bin/env python3
"""Requests per second of the HTTP server for a small file: keep-alive and one connection
per request, with 1 and 100 clients, and keep-alive with 100 clients while 1,000 idle
connections are held open from other loopback addresses (allowed in the network
configuration; each one the server closes is opened again), every reply checked;
tunnelsvc in a console run under Wine (an HTTPSRV instance created over the control
protocol, MAX_REQUESTS 1200 so that its caps admit the clients beside the idle load)
beside a native lighttpd serving the same directory in the same run, under the same idle
load. Prints both figures and their ratio; exits non-zero with the reason when a figure
cannot be measured.

  httpsrv_bench.py [seconds per figure]      (from the source tree, after building build/win)
"""
import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
BUILD = os.path.join(SOURCE, "build", "win")
sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))
from control_client import ControlClient, escape, field  # noqa: E402
from console_service import ConsoleService, free_port, seed_user_base  # noqa: E402

BODY = b"0123456789abcdef" * 32   # 512 bytes
IDLE = 1000
IDLE_SOURCES = ["127.0.0.%d" % i for i in range(2, 12)]   # 100 idle connections each
MAX_REQUESTS = 1200   # the clients and the idle connections together


def fail(reason):
    print("httpsrv_bench: " + reason, file=sys.stderr)
    sys.exit(1)


def read_reply(sock, pending):
    """One reply (headers with Content-length or Content-Length, then the body): the body
    and the bytes after it."""
    while b"\r\n\r\n" not in pending:
        chunk = sock.recv(65536)
        if not chunk:
            raise IOError("closed before the header ended")
        pending += chunk
    head, rest = pending.split(b"\r\n\r\n", 1)
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    if length is None or not head.split(b" ", 2)[1] == b"200":
        raise IOError("bad reply header %r" % head[:200])
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise IOError("closed inside the body")
        rest += chunk
    return rest[:length], rest[length:]


def client(port, keep_alive, deadline, counts, errors, index):
    done = 0
    try:
        if keep_alive:
            request = b"GET /small.txt HTTP/1.1\r\nHost: b\r\nConnection: keep-alive\r\n\r\n"
            while time.time() < deadline:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    pending = b""
                    for _ in range(20):   # the server serves at most 21 requests a connection
                        s.sendall(request)
                        body, pending = read_reply(s, pending)
                        if body != BODY:
                            raise IOError("wrong body")
                        done += 1
                        if time.time() >= deadline:
                            break
        else:
            request = b"GET /small.txt HTTP/1.0\r\nHost: b\r\n\r\n"
            while time.time() < deadline:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(request)
                    body, _ = read_reply(s, b"")
                    if body != BODY:
                        raise IOError("wrong body")
                    done += 1
    except Exception as e:   # noqa: BLE001 - every failure is reported
        errors.append("client %d: %s" % (index, e))
    counts[index] = done


def measure(port, clients, keep_alive, seconds):
    counts = [0] * clients
    errors = []
    start = time.time()
    deadline = start + seconds
    threads = [threading.Thread(target=client, args=(port, keep_alive, deadline, counts, errors, i))
               for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - start
    if errors:
        fail("%d of %d clients failed: %s" % (len(errors), clients, errors[0]))
    if sum(counts) == 0:
        fail("no reply in %.0f s" % elapsed)
    return sum(counts) / elapsed


class IdleLoad:
    """IDLE connections that send nothing, from the other loopback addresses in turn; one
    that the server answers or closes is closed and opened again at once."""

    def __init__(self, port):
        self.port = port
        self.sockets = {}   # fd -> (socket, source)
        self.reopened = 0
        self.failure = None
        self.stop = threading.Event()
        self.poller = select.poll()
        for i in range(IDLE):
            self.open(IDLE_SOURCES[i % len(IDLE_SOURCES)])
        self.thread = threading.Thread(target=self.keep)
        self.thread.start()

    def open(self, source):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(source, 0))
        self.sockets[s.fileno()] = (s, source)
        self.poller.register(s, select.POLLIN)

    def keep(self):
        try:
            while not self.stop.is_set():
                for fd, _ in self.poller.poll(200):
                    s, source = self.sockets.pop(fd)
                    self.poller.unregister(fd)
                    s.close()
                    self.open(source)
                    self.reopened += 1
        except OSError as e:
            self.failure = str(e)

    def close(self):
        self.stop.set()
        self.thread.join()
        for s, _ in self.sockets.values():
            s.close()
        if self.failure:
            fail("the idle connections could not be kept: %s" % self.failure)


def measure_beside_idle(port, clients, seconds):
    load = IdleLoad(port)
    try:
        return measure(port, clients, True, seconds), load.reopened
    finally:
        load.close()


def ensure_lighttpd():
    if shutil.which("lighttpd"):
        return
    subprocess.run(["apt-get", "install", "-y", "-qq", "lighttpd"], check=False,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL)
    if not shutil.which("lighttpd"):
        fail("lighttpd could not be installed")


def start_lighttpd(root, work):
    port = free_port()
    conf = os.path.join(work, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write('server.document-root = "%s"\nserver.port = %d\nserver.bind = "127.0.0.1"\n'
                'server.max-keep-alive-requests = 100\nserver.max-connections = 2048\n'
                'server.errorlog = "%s"\nmimetype.assign = (".txt" => "text/plain")\n'
                % (root, port, os.path.join(work, "lighttpd.err")))
    proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.1)
    proc.kill()
    fail("lighttpd does not listen")


def allow_idle_sources(client):
    body = ("<NET_ADDRESS>\r\n <string name=\"NAME\">bench-idle</string>\r\n <integer name=\"TYPE\">1</integer>\r\n"
            " <ip name=\"ADDRESS\">%s</ip>\r\n <ip name=\"MASK\">%s</ip>\r\n"
            " <integer name=\"CONTROL\">2</integer>\r\n</NET_ADDRESS>\r\n" % (IDLE_SOURCES[0], IDLE_SOURCES[-1]))
    r = client.request("NETWORK:SET_NETWORK", body)
    if not r.ok:
        fail("the idle connections' addresses could not be allowed: %s" % r.text)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * IDLE)), hard))
    ensure_lighttpd()
    tunnelsvc = os.path.join(BUILD, "programs", "tunnelsvc", "tunnelsvc.exe")
    seed = os.path.join(BUILD, "tests", "management", "server", "seed_userbase.exe")
    wine_run = os.path.join(SOURCE, "cmake", "wine-run.sh")
    for needed in (tunnelsvc, seed):
        if not os.path.exists(needed):
            fail("%s is missing: build build/win first" % needed)
    work = tempfile.mkdtemp(prefix="httpsrv-bench-")
    prefix = os.path.join(BUILD, "wineprefix-httpsrv-bench")
    root = os.path.join(work, "wwwroot")
    os.makedirs(root)
    with open(os.path.join(root, "small.txt"), "wb") as f:
        f.write(BODY)
    seed_user_base(wine_run, seed, prefix)
    manager_port, http_port = free_port(), free_port()
    service = ConsoleService(wine_run, tunnelsvc, prefix, work, arguments=("proxy", str(manager_port)))
    lighttpd = None
    try:
        service.wait_listening(manager_port)
        with ControlClient(manager_port) as c:
            c.login("administrador", "segredo")
            allow_idle_sources(c)
            r = c.request("SERVICES:HTTPSRV:CREATE",
                          ("<HTTPSRV>\r\n<integer name=\"PORT\">%d</integer>\r\n<integer name=\"MAX_REQUESTS\">%d</integer>\r\n"
                           " <string name=\"DOCROOT\">%s</string>\r\n</HTTPSRV>\r\n"
                           % (http_port, MAX_REQUESTS, escape("Z:" + root.replace("/", "\\")))).encode("cp1252"))
            if not r.ok:
                fail("the HTTPSRV instance could not be created: %s" % r.text)
        service.wait_listening(http_port, 30)
        lighttpd, lighttpd_port = start_lighttpd(root, work)
        # The server looks a file's long name up afresh until the file has stood unchanged
        # for 2 s; a site's files are older than that, so the rows start once it has.
        settle = os.path.getmtime(os.path.join(root, "small.txt")) + 2.5 - time.time()
        if settle > 0:
            time.sleep(settle)
        print("small file of %d bytes, %.0f s per figure, every reply checked" % (len(BODY), seconds))
        print("%-58s %13s %12s %8s" % ("", "HTTPSRV req/s", "lighttpd", "ratio"))
        for keep_alive in (True, False):
            for clients in (1, 100):
                ours = measure(http_port, clients, keep_alive, seconds)
                theirs = measure(lighttpd_port, clients, keep_alive, seconds)
                label = "%s, %d client%s" % ("keep-alive" if keep_alive else "connection per request", clients,
                                             "" if clients == 1 else "s")
                print("%-58s %13.0f %12.0f %8.3f" % (label, ours, theirs, ours / theirs), flush=True)
        ours, ours_reopened = measure_beside_idle(http_port, 100, seconds)
        theirs, theirs_reopened = measure_beside_idle(lighttpd_port, 100, seconds)
        print("%-58s %13.0f %12.0f %8.3f" % ("keep-alive, 100 clients, with 1,000 idle connections open", ours, theirs,
                                             ours / theirs))
        print("  (idle connections reopened: HTTPSRV %d, lighttpd %d)" % (ours_reopened, theirs_reopened), flush=True)
    finally:
        if lighttpd:
            lighttpd.kill()
            lighttpd.wait()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
