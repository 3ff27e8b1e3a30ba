#!/usr/bin/env python3
"""Soak run of a VPN client's start and stop (a benchmark run by hand, not a test).

tunnelsvc runs in a console run under Wine with the simulated network
(CV_SIMULATED_NETWORK=on) and the stand-ins of the outside tools beside it; one
VPNSSL_CLIENT connects over TLS to the native test peer. Each cycle: START, wait for
CONN_STATE 4, stay up --up seconds, STOP, wait --pause seconds; then the program's resident
memory (VmRSS of its Wine process, from /proc) is read and printed beside the first
figure. At the end: the growth per cycle by a least-squares fit over the cycles after the
warm-up, the highest figure of each window of --window cycles, and the starts that were
answered with a failure or never came up.

  unshare -n bash -c 'ip link set lo up; python3 tests/vpn/client/bench/client_soak.py [--cycles 200]'

Run it in a network namespace of its own (as above): the console run listens on a port of
its own, but the peer and the service's own port 9025 must meet no other run. Needs the
targets tunnelsvc, seed_userbase and trust_peer_root built in --build (build/win). The run
has a Wine prefix of its own (build/win/client-soak-prefix), whose server it ends before
and after.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
PEERS = os.path.join(ROOT, "tests", "peers")
sys.path.insert(0, PEERS)
from control_client import ControlClient, field, record  # noqa: E402

ADMIN = ("administrador", "segredo")


def wait_for(condition, seconds, step=0.1):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def rss_kb(pid):
    """VmRSS of the process in KB, or None when it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def program_pid(port, started):
    """The Wine process of this console run: its command line names tunnelsvc.exe and the port."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(w.lower().endswith(b"tunnelsvc.exe") for w in words) and str(port).encode() in words:
            if os.stat("/proc/" + entry).st_mtime >= started - 5:
                return int(entry)
    return None


def slope(points):
    """Least-squares growth per cycle of (cycle, KB) points."""
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


class Client:
    """One logged-in control connection for the whole run, as an operator's console keeps."""

    def __init__(self, port):
        self.control = ControlClient(port, timeout=30)
        self.control.login(*ADMIN)

    def request(self, line, body=None):
        return self.control.request(line, body) if body is not None else self.control.request(line)

    def close(self):
        self.control.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win"))
    p.add_argument("--cycles", type=int, default=200)
    p.add_argument("--up", type=float, default=3.0, help="seconds in state 4 before the stop")
    p.add_argument("--pause", type=float, default=1.0, help="seconds between a stop and the next start")
    p.add_argument("--warmup", type=int, default=10, help="cycles left out of the fit")
    p.add_argument("--window", type=int, default=45)
    args = p.parse_args()

    build = os.path.abspath(args.build)
    workdir = os.path.join(build, "client-soak")
    prefix = workdir + "-prefix"
    wine_run = os.path.join(ROOT, "cmake", "wine-run.sh")
    built = os.path.join(build, "programs", "tunnelsvc")
    needed = {
        "tunnelsvc": os.path.join(built, "tunnelsvc.exe"),
        "seed_userbase": os.path.join(build, "tests", "management", "server", "seed_userbase.exe"),
        "trust_peer_root": os.path.join(build, "tests", "vpn", "client", "trust_peer_root.exe"),
    }
    for target, path in needed.items():
        if not os.path.isfile(path):
            print("%s is missing (cmake --build %s --target %s)" % (path, build, target), file=sys.stderr)
            return 1

    env = dict(os.environ, WINEPREFIX=prefix, CVDATADIR=os.path.join(workdir, "data"), CV_SIMULATED_NETWORK="on")
    env.pop("CV_STANDIN_DIR", None)   # the run makes its own beside the program
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    shutil.rmtree(workdir, ignore_errors=True)
    program = os.path.join(workdir, "program")
    os.makedirs(os.path.join(program, "driver", "x64"))
    os.makedirs(os.path.join(workdir, "data"))
    for name in ("tunnelsvc.exe", "route.exe", "arp.exe", os.path.join("driver", "x64", "drvrig.exe")):
        shutil.copyfile(os.path.join(built, name), os.path.join(program, name))
    subprocess.run([wine_run, needed["seed_userbase"]], env=env, check=True, stdin=subprocess.DEVNULL)
    subprocess.run([wine_run, needed["trust_peer_root"], windows_path(os.path.join(PEERS, "certs", "ca.pem"))],
                   env=env, check=True, stdin=subprocess.DEVNULL)

    port_file = os.path.join(workdir, "peer.port")
    peer = subprocess.Popen([sys.executable, os.path.join(PEERS, "vpn_peer.py"), "--port-file", port_file,
                             "--events", os.path.join(workdir, "peer.events")], stdin=subprocess.DEVNULL)
    port = free_port()
    out = open(os.path.join(workdir, "tunnelsvc.out"), "wb")
    started = time.time()
    proc = subprocess.Popen([wine_run, os.path.join(program, "tunnelsvc.exe"), "proxy", str(port)], env=env,
                            cwd=program, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    failed_starts, never_up = [], []
    try:
        if not wait_for(lambda: os.path.exists(port_file), 20, 0.05):
            print("the VPN test peer did not start", file=sys.stderr)
            return 1
        peer_port = int(open(port_file).read())

        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False

        if not wait_for(listening, 90, 0.3):
            print("tunnelsvc does not listen on %d" % port, file=sys.stderr)
            return 1
        pid = program_pid(port, started)
        if pid is None:
            print("the Wine process of tunnelsvc was not found", file=sys.stderr)
            return 1
        client = Client(port)
        r = client.request("SERVICES:VPNSSL_CLIENT:CREATE", record(
            "VPNSSL_CLIENT", ("string", "LOGFILE", "logs\\VPN.LOG"), ("string", "SERVER", "localhost"),
            ("integer", "PORT", peer_port), ("string", "USERNAME", "loopback"), ("string", "PASSWORD", "senha"),
            ("integer", "AUTO_START", 0)))
        if not r.ok:
            print("create: %s" % r.text, file=sys.stderr)
            return 1
        instance = field(r.text, "INSTANCE")
        client.request("@%s:STOP" % instance)   # a created instance may start at once
        print("cycle  RSS KB   since cycle 1", flush=True)
        points = []
        for cycle in range(1, args.cycles + 1):
            r = client.request("@%s:START" % instance)
            if not r.ok:
                failed_starts.append(cycle)
            if wait_for(lambda: field(client.request("@%s:GET_CONFIG" % instance).text, "CONN_STATE") == "4", 30, 0.2):
                time.sleep(args.up)
            else:
                never_up.append(cycle)
            client.request("@%s:STOP" % instance)
            time.sleep(args.pause)
            kb = rss_kb(pid)
            if kb is None:
                print("tunnelsvc ended", file=sys.stderr)
                return 1
            points.append((cycle, kb))
            print("%5d  %7d  %+8d" % (cycle, kb, kb - points[0][1]), flush=True)
        fitted = [pt for pt in points if pt[0] > args.warmup]
        print("growth after cycle %d: %.2f KB a cycle (least squares over %d cycles)"
              % (args.warmup, slope(fitted), len(fitted)))
        highs = [max(kb for c, kb in points[i:i + args.window]) for i in range(0, len(points), args.window)]
        print("highest of each %d-cycle window: %s KB" % (args.window, ", ".join(str(h) for h in highs)))
        print("starts answered with a failure: %s" % (failed_starts or "none"))
        print("starts that never reached state 4 in 30 s: %s" % (never_up or "none"))
        client.close()
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        out.close()
        peer.kill()
        peer.wait(10)
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
