#!/usr/bin/env python3
"""Benchmark of the control protocol: GET_CONFIG round trips per second against tunnelsvc
in a console run under Wine, on one connection and with 100 and 1,000 connections open at
once (each logged in, every reply checked).

  python3 tests/management/server/bench/manager_bench.py [--build build/win] [--seconds 10]

Connections are opened by a pool of client threads, each of which opens its share of the
connections one after another (so the listen backlog of 300 is never the limit), logs
each in, and then cycles over its connections sending GET_CONFIG and checking each reply.
"""
import argparse
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
from control_client import ControlClient, field  # noqa: E402

ADMIN = ("administrador", "segredo")


def check(reply, port):
    return reply.ok and reply.text.startswith("<MANAGER>") and field(reply.text, "PORT") == str(port)


def run_connections(port, total, threads, seconds):
    """Opens `total` logged-in connections with `threads` clients; returns (round trips, failures)."""
    per = [total // threads + (1 if i < total % threads else 0) for i in range(threads)]
    counts = [0] * threads
    failures = [0] * threads
    opened = threading.Barrier(threads + 1)
    start = threading.Event()
    stop = threading.Event()

    def client(i):
        conns = []
        try:
            for _ in range(per[i]):
                c = ControlClient(port, timeout=60)
                c.login(*ADMIN)
                conns.append(c)
        except Exception as e:  # noqa: BLE001
            failures[i] += per[i] - len(conns)
            print("open failed: %r" % e)
        opened.wait()
        start.wait()
        k = 0
        while not stop.is_set() and conns:
            c = conns[k % len(conns)]
            k += 1
            try:
                if check(c.request("@MANAGER:GET_CONFIG"), port):
                    counts[i] += 1
                else:
                    failures[i] += 1
            except Exception:  # noqa: BLE001
                failures[i] += 1
        for c in conns:
            c.close()

    ts = [threading.Thread(target=client, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    opened.wait()
    start.set()
    time.sleep(seconds)
    stop.set()
    for t in ts:
        t.join()
    return sum(counts), sum(failures)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win"))
    p.add_argument("--seconds", type=float, default=10)
    args = p.parse_args()
    prefix = os.path.join(args.build, "wineprefix-manager-bench")
    workdir = os.path.join(args.build, "manager-bench")
    os.makedirs(os.path.join(workdir, "data"), exist_ok=True)
    env = dict(os.environ, WINEPREFIX=prefix, CVDATADIR=os.path.join(workdir, "data"))
    wine_run = os.path.join(ROOT, "cmake", "wine-run.sh")
    seed = os.path.join(args.build, "tests", "management", "server", "seed_userbase.exe")
    exe = os.path.join(args.build, "programs", "tunnelsvc", "tunnelsvc.exe")
    subprocess.run([wine_run, seed], env=env, check=True, stdin=subprocess.DEVNULL)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    out = open(os.path.join(workdir, "tunnelsvc.out"), "wb")
    proc = subprocess.Popen([wine_run, exe, "proxy", str(port)], env=env, cwd=workdir,
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.3)
        results = []
        for total, threads in ((1, 1), (100, 10), (1000, 20)):
            n, failed = run_connections(port, total, threads, args.seconds)
            rate = n / args.seconds
            results.append((total, rate, failed))
            print("%5d connection(s): %8.0f GET_CONFIG round trips/s, %d failed" % (total, rate, failed),
                  flush=True)
    finally:
        proc.terminate()
        proc.wait(10)
        subprocess.run(["wineserver", "-k"], env=env)
    return 0 if all(f == 0 for _, _, f in results) else 1


if __name__ == "__main__":
    sys.exit(main())
