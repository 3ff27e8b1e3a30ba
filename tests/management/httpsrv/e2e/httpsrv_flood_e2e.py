#!/usr/bin/env python3
"""The HTTP server under a flood of idle connections from one address, end to end:
tunnelsvc in a console run under Wine with an HTTPSRV instance (MAX_REQUESTS 0). While
127.0.0.1 holds more idle connections than the process has connection threads, LOGIN on
the control port is answered at once and a client of 127.0.0.2 (allowed through
NETWORK:SET_NETWORK) is served; the flood's connections past the server's caps are
answered 503 and closed.

  httpsrv_flood_e2e.py --wine-run W --tunnelsvc EXE --seed EXE --prefix DIR --workdir DIR
"""
import os
import resource
import select
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "peers"))
from control_client import ControlClient, escape  # noqa: E402
from console_service import ConsoleService, Run, free_port, parse_arguments, seed_user_base  # noqa: E402

ADMIN = ("administrador", "segredo")
FLOOD = 6500          # past the process's 6,000 connection threads
ANSWER_WITHIN = 5.0   # seconds for LOGIN and for the other address's request


class Site:
    http_port = None
    root = None


def win(path):
    return "Z:" + path.replace("/", "\\")


def allow_second_loopback(client):
    body = ("<NET_ADDRESS>\r\n <string name=\"NAME\">loopback2</string>\r\n <integer name=\"TYPE\">2</integer>\r\n"
            " <ip name=\"ADDRESS\">127.0.0.2</ip>\r\n <ip name=\"MASK\">0.0.0.0</ip>\r\n"
            " <integer name=\"CONTROL\">2</integer>\r\n</NET_ADDRESS>\r\n")
    r = client.request("NETWORK:SET_NETWORK", body)
    if not r.ok:
        raise RuntimeError("SET_NETWORK: %s" % r.text)


def create_instance(client):
    text = ("<HTTPSRV>\r\n <string name=\"LOGFILE\">logs\\HTTPSRV.LOG</string>\r\n"
            "<integer name=\"PORT\">%d</integer>\r\n <string name=\"DOCROOT\">%s</string>\r\n</HTTPSRV>\r\n"
            % (Site.http_port, escape(win(Site.root))))
    r = client.request("SERVICES:HTTPSRV:CREATE", text.encode("cp1252"))
    if not r.ok:
        raise RuntimeError("create: %s" % r.text)


def get_from(source):
    with socket.create_connection(("127.0.0.1", Site.http_port), timeout=ANSWER_WITHIN,
                                  source_address=(source, 0)) as s:
        s.sendall(b"GET /a.txt HTTP/1.0\r\n\r\n")
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


class Flood(unittest.TestCase):
    def test_an_idle_flood_from_one_address_starves_neither_the_control_port_nor_other_addresses(self):
        flood = []
        refused = 0
        try:
            for _ in range(FLOOD):
                flood.append(socket.create_connection(("127.0.0.1", Site.http_port), timeout=30))
            start = time.time()
            with ControlClient(Run.port, timeout=ANSWER_WITHIN) as c:
                c.login(*ADMIN)
            self.assertLess(time.time() - start, ANSWER_WITHIN)
            reply = get_from("127.0.0.2")
            self.assertTrue(reply.startswith(b"HTTP/1.0 200 "), reply)
            self.assertTrue(reply.endswith(b"\r\n\r\nA"), reply)
            # What the server answered the flood: the connections past its caps got 503 and
            # a close; the others stay open and silent (until the head's deadline).
            poller = select.poll()
            by_fd = {}
            for s in flood:
                poller.register(s, select.POLLIN)
                by_fd[s.fileno()] = s
            deadline = time.time() + 20
            while by_fd and time.time() < deadline:
                events = poller.poll(1000)
                if not events:
                    break
                for fd, _ in events:
                    poller.unregister(fd)
                    try:
                        data = by_fd.pop(fd).recv(4096)
                    except OSError:
                        data = b""
                    if data.startswith(b"HTTP/1.0 503 Service Unavailable\r\n"):
                        refused += 1
            held = FLOOD - refused
            self.assertGreater(refused, 0, "no connection past the caps was refused")
            self.assertLess(held, 6000 - 100, "the flood holds the process's connection threads")

            print("flood %d: %d refused with 503, %d held" % (FLOOD, refused, held))
        finally:
            for s in flood:
                s.close()


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, FLOOD + 1000)), hard))
    Run.args, rest = parse_arguments()
    seed_user_base(Run.args.wine_run, Run.args.seed, Run.args.prefix)
    Run.port = free_port()
    Site.http_port = free_port()
    Site.root = os.path.join(Run.args.workdir, "wwwroot")
    os.makedirs(Site.root, exist_ok=True)
    with open(os.path.join(Site.root, "a.txt"), "wb") as f:
        f.write(b"A")
    Run.service = ConsoleService(Run.args.wine_run, Run.args.tunnelsvc, Run.args.prefix, Run.args.workdir,
                                 arguments=("proxy", str(Run.port)))
    try:
        Run.service.wait_listening(Run.port)
        with ControlClient(Run.port) as c:
            c.login(*ADMIN)
            allow_second_loopback(c)
            create_instance(c)
        Run.service.wait_listening(Site.http_port, 30)
        result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        Run.service.stop()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
