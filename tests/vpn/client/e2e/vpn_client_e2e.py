#!/usr/bin/env python3
"""A VPN connection of tunnelsvc end to end, in a console run with CV_SIMULATED_NETWORK=on.

tunnelsvc runs under Wine with the simulated capture devices, network tables, firewall and
the stand-ins of the outside tools beside it; the VPN server is the native test peer over
TLS (its certificate authority trusted in the prefix). A VPNSSL_CLIENT created over the
control protocol connects, logs in, takes the address the peer lends (a loopback one, on
which its local test server can listen under Wine), passes the connectivity test through
the simulated WFP driver and shows CONN_STATE 4.
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "peers"))
sys.path.insert(0, PEERS)
import console_service  # noqa: E402
from control_client import ControlClient, field, record  # noqa: E402

PAGE = ("HTTP/1.1 200 Ok\r\nServer: CorvaneVpn client test server\r\n"
        "Cache-Control: no-cache, no-store, must-revalidate\r\nConnection: close\r\nContent-length: 106\r\n\r\n"
        "<html><body><h1>Corvane VPN</h1><p>Your VPN client is correctly installed and working.</p></body></html>\r\n")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("cp1252")
    except OSError:
        return ""


def wait_for(condition, seconds, step=0.2):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


class Run:
    args = None
    service = None
    port = None
    peer = None
    peer_port = None
    events = None
    program = None
    data = None
    instance = None
    states = []


def fetch_page(address, port):
    with socket.create_connection((address, port), timeout=10) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: vpn\r\n\r\n")
        got = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return got.decode("cp1252")
            got += chunk


class SimulatedClient(unittest.TestCase):
    def client(self):
        c = ControlClient(Run.port)
        c.login("administrador", "segredo")
        return c

    def config(self):
        with self.client() as c:
            r = c.request("@%s:GET_CONFIG" % Run.instance)
            self.assertTrue(r.ok, r.text)
            return r.text

    def test_1_reaches_state_four_with_the_test_passed(self):
        log = os.path.join(Run.data, "logs", "VPN.LOG")

        def up():
            state = field(self.config(), "CONN_STATE")
            Run.states.append(state)
            return state == "4"

        self.assertTrue(wait_for(up, 90, 0.1), "states %s\n%s" % (Run.states, read(log)))
        text = self.config()
        address = field(text, "CONN_IPV4")
        self.assertTrue(address.startswith("127.77.0."), address)
        self.assertTrue(wait_for(lambda: "acesso remoto ATIVADO" in read(log), 10), read(log))
        lines = read(log)
        self.assertIn("VPNSSL_CLIENT: Utilizando driver 'netdriver_wfp'", lines)
        self.assertIn("VPNSSL_CLIENT: IP local de VPN é %s" % address, lines)
        self.assertIn("VPNSSL_CLIENT: login loopback ok. rede remota é 10.99.0.1/255.255.255.0", lines)
        self.assertNotIn("Connectivity problems", lines)
        self.assertNotIn("Cannot start test web server", lines)
        self.assertNotIn("10", Run.states, "the test passed the first time")
        self.assertEqual(PAGE, fetch_page(address, 8000))
        # The outside tools as the helper ran them.
        standins = os.path.join(Run.program, "standins")
        self.assertIn("route add 10.99.0.0 mask 255.255.255.0 10.234.234.2\r\n", read(os.path.join(standins, "route.log")))
        self.assertTrue(wait_for(lambda: "route add 10.77.0.0 mask 255.255.0.0 10.234.234.2\r\n"
                                 in read(os.path.join(standins, "route.log")), 10))
        self.assertEqual("arp -s 10.234.234.2 02-50-f2-80-50-01\r\n", read(os.path.join(standins, "arp.log")))
        self.assertEqual("drvrig -va\r\ndrvrig -d\r\ndrvrig -e\r\n", read(os.path.join(standins, "drvrig.log")))
        peer = read(Run.events)
        self.assertIn(" LOGIN loopback ok\n", peer)
        self.assertIn(" IPCFG false 0.0.0.0\n", peer)

    def test_2_a_stop_takes_the_test_server_and_the_adapter_down(self):
        address = field(self.config(), "CONN_IPV4")
        with self.client() as c:
            self.assertTrue(c.request("@%s:STOP" % Run.instance).ok)
        standins = os.path.join(Run.program, "standins")
        self.assertTrue(wait_for(lambda: read(os.path.join(standins, "drvrig.log")).endswith("drvrig -e\r\ndrvrig -d\r\n"),
                                 30), read(os.path.join(standins, "drvrig.log")))
        with self.assertRaises(OSError):
            fetch_page(address, 8000)


def start_peer(workdir):
    port_file = os.path.join(workdir, "peer.port")
    Run.events = os.path.join(workdir, "peer.events")
    for path in (port_file, Run.events):
        if os.path.exists(path):
            os.remove(path)
    Run.peer = subprocess.Popen([sys.executable, os.path.join(PEERS, "vpn_peer.py"), "--port-file", port_file,
                                 "--events", Run.events], stdin=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.exists(port_file), 20, 0.05):
        raise RuntimeError("the VPN test peer did not start")
    Run.peer_port = int(read(port_file))


def place_standins(args):
    Run.program = os.path.join(args.workdir, "program")
    shutil.rmtree(Run.program, ignore_errors=True)
    built = os.path.dirname(args.tunnelsvc)
    for name in ("route.exe", "arp.exe", os.path.join("driver", "x64", "drvrig.exe")):
        os.makedirs(os.path.dirname(os.path.join(Run.program, name)), exist_ok=True)
        shutil.copyfile(os.path.join(built, name), os.path.join(Run.program, name))


def main():
    Run.args, rest = console_service.parse_arguments()
    args = Run.args
    console_service.seed_user_base(args.wine_run, args.seed, args.prefix)
    trust = os.path.join(os.path.dirname(args.workdir), "trust_peer_root.exe")
    subprocess.run([args.wine_run, trust, windows_path(os.path.join(PEERS, "certs", "ca.pem"))],
                   env=console_service.wine_env(args.prefix), check=True, stdin=subprocess.DEVNULL)
    place_standins(args)
    os.environ["CV_SIMULATED_NETWORK"] = "on"
    os.environ.pop("CV_STANDIN_DIR", None)   # the run makes its own beside the program
    start_peer(args.workdir)
    Run.port = console_service.free_port()
    Run.data = os.path.join(args.workdir, "data")
    shutil.rmtree(os.path.join(Run.data, "logs"), ignore_errors=True)
    Run.service = console_service.ConsoleService(args.wine_run, args.tunnelsvc, args.prefix, args.workdir,
                                                 arguments=("proxy", str(Run.port)))
    ok = False
    try:
        Run.service.wait_listening(Run.port)
        with ControlClient(Run.port) as c:
            c.login("administrador", "segredo")
            r = c.request("SERVICES:VPNSSL_CLIENT:CREATE", record(
                "VPNSSL_CLIENT", ("string", "LOGFILE", "logs\\VPN.LOG"), ("string", "SERVER", "localhost"),
                ("integer", "PORT", Run.peer_port), ("string", "USERNAME", "loopback"),
                ("string", "PASSWORD", "senha")))
            if not r.ok:
                raise RuntimeError("create: %s" % r.text)
            Run.instance = field(r.text, "INSTANCE")
        result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
        ok = result.wasSuccessful()
    finally:
        if Run.instance:
            try:
                with ControlClient(Run.port, timeout=10) as c:
                    c.login("administrador", "segredo")
                    c.request("@%s:DELETE" % Run.instance)
            except OSError:
                pass
        Run.service.stop()
        Run.peer.kill()
        Run.peer.wait(10)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
