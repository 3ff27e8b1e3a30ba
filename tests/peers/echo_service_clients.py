#!/usr/bin/env python3
"""Native clients against the echo service of the tests (a ServiceTcp under Wine).

Usage: echo_service_clients.py <wine-run.sh> <echo_host.exe>

The host program runs under Wine and takes its commands on standard input (see
tests/core/net/services/echo_host/EchoServiceHost.cpp); these clients connect over
loopback from the Linux side.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

WINE_RUN = None
HOST_EXE = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cv-echo-")
        windir = "Z:" + self.dir.replace("/", "\\")
        self.proc = subprocess.Popen([WINE_RUN, HOST_EXE, windir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def cmd(self, line, timeout=30):
        self.proc.stdin.write((line + "\n").encode("cp1252"))
        self.proc.stdin.flush()
        result = []

        def read():
            result.append(self.proc.stdout.readline())

        t = threading.Thread(target=read)
        t.start()
        t.join(timeout)
        if not result:
            raise AssertionError("no answer to %r" % line)
        return result[0].decode("cp1252").rstrip("\r\n")

    def counts(self):
        words = self.cmd("counts").split()
        return dict(zip(words[0::2], map(int, words[1::2])))

    def close(self):
        try:
            self.cmd("quit", timeout=10)
        except Exception:
            pass
        try:
            self.proc.stdin.close()
        except Exception:
            pass
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(15)
        self.proc.stdout.close()


def connect(port, source="127.0.0.1", timeout=5):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def echoes(s, text=b"ping\r\n", wait=5.0):
    """True when the line comes back within `wait` seconds."""
    s.settimeout(wait)
    try:
        s.sendall(text)
        data = b""
        while not data.endswith(b"\n"):
            piece = s.recv(100)
            if not piece:
                return False
            data += piece
        return data == text
    except (socket.timeout, OSError):
        return False


def refused(s, wait=5.0):
    """True when the service closes the connection without an answer."""
    s.settimeout(wait)
    try:
        s.sendall(b"ping\r\n")
        return s.recv(100) == b""
    except ConnectionResetError:
        return True
    except (socket.timeout, OSError):
        return False


def eventually(check, limit=15.0):
    end = time.time() + limit
    while time.time() < end:
        if check():
            return True
        time.sleep(0.2)
    return check()


class EchoServiceTest(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.host.close()

    def client(self, port, source="127.0.0.1"):
        c = connect(port, source)
        self.clients.append(c)
        return c

    def started(self, extra=""):
        port = free_port()
        self.assertEqual(self.host.cmd("set port=%d %s" % (port, extra)), "ok")
        self.assertEqual(self.host.cmd("start"), "state 2 port %d" % port)
        return port

    def test_port_outside_range_is_refused_and_changes_nothing(self):
        port = self.started()
        for bad in (0, 70000, -1):
            self.assertEqual(self.host.cmd("set port=%d" % bad), "err Porta inválida (deve ser entre 1 e 65535)")
        self.assertTrue(echoes(self.client(port)))

    def test_port_in_use_gives_error_state_and_log_line(self):
        busy = socket.socket()
        busy.bind(("0.0.0.0", 0))
        busy.listen(5)
        port = busy.getsockname()[1]
        try:
            self.assertEqual(self.host.cmd("set port=%d" % port), "ok")
            self.assertEqual(self.host.cmd("start"), "state 1 port 0")
            self.assertEqual(self.host.cmd("logfind ECHO: Porta (%d) já em uso no sistema. Corrija a configuração." % port), "yes")
        finally:
            busy.close()

    def test_max_requests_two_makes_a_third_client_wait(self):
        port = self.started("max=2")
        first, second = self.client(port), self.client(port)
        self.assertTrue(echoes(first))
        self.assertTrue(echoes(second))
        third = self.client(port)
        self.assertFalse(echoes(third, wait=2.0))
        # Not accepted at all (it waits in the listen backlog), not merely slow.
        self.assertEqual(self.host.counts()["live"], 2)
        first.close()
        data = b""
        third.settimeout(10)
        data = third.recv(100)
        self.assertEqual(data, b"ping\r\n")

    def per_ip_limit(self, limit):
        self.assertEqual(self.host.cmd("limit %d" % limit), "ok")
        port = self.started()
        running = [self.client(port) for _ in range(limit)]
        for c in running:
            self.assertTrue(echoes(c))
        queued = self.client(port)
        # Accepted and queued (however long the accept takes here), then not served.
        self.assertTrue(eventually(lambda: self.host.counts()["waiting"] == 1))
        self.assertFalse(echoes(queued, wait=2.0))
        self.assertEqual(self.host.counts()["waiting"], 1)
        self.assertEqual(self.host.cmd("logfind ECHO: Limit of %d connections for IP 127.0.0.1 was reached." % limit), "yes")
        running[0].close()
        queued.settimeout(10)
        self.assertEqual(queued.recv(100), b"ping\r\n")
        self.assertEqual(self.host.counts()["waiting"], 0)

    def test_limit_per_address_one_serves_one_connection_and_queues_the_second(self):
        self.per_ip_limit(1)

    def test_limit_per_address_three_queues_the_fourth(self):
        self.per_ip_limit(3)

    def test_limit_zero_queues_nothing(self):
        self.assertEqual(self.host.cmd("limit 0"), "ok")
        port = self.started()
        clients = [self.client(port) for _ in range(6)]
        for c in clients:
            self.assertTrue(echoes(c))
        self.assertEqual(self.host.counts()["waiting"], 0)

    def test_other_address_refused_unless_allowed_while_loopback_always_passes(self):
        port = self.started("allowed=-")
        self.assertTrue(refused(self.client(port, "127.0.0.2")))
        self.assertTrue(echoes(self.client(port, "127.0.0.1")))
        self.assertEqual(self.host.cmd("logfind ECHO: Tentativa de accesso de ip não autorizado 127.0.0.2"), "yes")
        # A named network admits the address once the service lists its name.
        self.assertEqual(self.host.cmd("net lan 0 127.0.0.0 255.255.255.0 1"), "ok")
        self.assertTrue(refused(self.client(port, "127.0.0.2")))
        self.assertEqual(self.host.cmd("set allowed=lan"), "ok")
        self.assertTrue(echoes(self.client(port, "127.0.0.2")))
        # $EXTERN$ admits addresses outside every entry, and only those.
        self.assertEqual(self.host.cmd("set allowed=$EXTERN$"), "ok")
        self.assertTrue(echoes(self.client(port, "127.0.1.5")))
        self.assertTrue(refused(self.client(port, "127.0.0.3")))

    def test_address_block_ends_at_its_expiry(self):
        port = self.started("allowed=$EXTERN$")
        self.assertEqual(self.host.cmd("net blocked 2 127.0.0.2 0.0.0.0 0 60"), "ok")
        self.assertTrue(refused(self.client(port, "127.0.0.2")))
        self.assertEqual(self.host.cmd("advance 59"), "ok")
        self.assertTrue(refused(self.client(port, "127.0.0.2")))
        self.assertEqual(self.host.cmd("advance 2"), "ok")
        self.assertTrue(echoes(self.client(port, "127.0.0.2")))

    def test_port_change_moves_the_listener(self):
        port = self.started()
        self.assertTrue(echoes(self.client(port)))
        moved = free_port()
        self.assertEqual(self.host.cmd("set port=%d" % moved), "ok")
        self.assertTrue(echoes(self.client(moved)))
        with self.assertRaises(OSError):
            connect(port).close()

    def test_stop_returns_within_its_bound(self):
        self.started()
        answer = self.host.cmd("stop").split()
        self.assertEqual(answer[0], "stopped")
        self.assertLess(int(answer[1]), 3500)
        self.assertEqual(answer[3], "0")

    def test_tls_configured_without_a_context_refuses_connections(self):
        port = self.started("ssl=1 cert=nenhum")
        self.assertEqual(self.host.cmd("logfind ECHO: Certificado para nenhum não foi localizado."), "yes")
        self.assertTrue(refused(self.client(port)))
        self.assertEqual(self.host.cmd("logfind ECHO: Erro ao iniciar SSL: SSL was not started"), "yes")

    def test_two_hundred_clients_at_once_are_all_served_and_leave_no_thread(self):
        port = self.started()
        results = [False] * 200
        barrier = threading.Barrier(200)

        def one(i):
            try:
                s = connect(port, timeout=30)
            except OSError:
                return
            try:
                barrier.wait(30)
                results[i] = echoes(s, b"client %d\r\n" % i, wait=30)
            finally:
                s.close()

        threads = [threading.Thread(target=one, args=(i,)) for i in range(200)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(90)
        self.assertEqual(results.count(True), 200)
        self.assertTrue(eventually(lambda: self.host.counts()["threads"] == 0, 20))
        self.assertEqual(self.host.counts()["live"], 0)


if __name__ == "__main__":
    WINE_RUN, HOST_EXE = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
