#!/usr/bin/env python3
"""Benchmark of the control protocol: GET_CONFIG round trips per second against tunnelsvc
in a console run under Wine, on one connection and with 100 and 1,000 connections open at
once (each logged in, every reply checked).

  python3 tests/management/server/bench/manager_bench.py [--build build/win] [--seconds 10]

The one-connection figure is printed beside its reference, measured just before it in the
same Wine prefix: the same client doing the same round trips against bench_echo_loop, a bare
Winsock loop that answers each request line with one recv and one send of the service's own
GET_CONFIG reply. A reference that cannot be measured ends the run with exit status 1.

Connections are opened by a pool of client threads, each of which opens its share of the
connections one after another (so the listen backlog of 300 is never the limit), logs
each in, and then cycles over its connections sending GET_CONFIG and checking each reply.
"""
import argparse
import os
import select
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


def run_connections(port, total, threads, seconds, login=True, reply_port=None):
    """Opens `total` connections (logged in unless told) with `threads` clients; returns
    (round trips, failures). Replies must name `reply_port` (`port` unless told)."""
    reply_port = port if reply_port is None else reply_port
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
                if login:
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
                if check(c.request("@MANAGER:GET_CONFIG"), reply_port):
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


class NotMeasured(Exception):
    pass


def read_port(proc, deadline):
    """The port from the "port N" line that bench_echo_loop prints once it listens."""
    line = b""
    while not line.endswith(b"\n"):
        if time.monotonic() > deadline or proc.poll() is not None:
            raise NotMeasured("bench_echo_loop did not report its port (exit status %s)" % proc.poll())
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 64)
            if not chunk:
                raise NotMeasured("bench_echo_loop closed its output before reporting its port")
            line += chunk
    words = line.split()
    if len(words) != 2 or words[0] != b"port" or not words[1].isdigit():
        raise NotMeasured("bench_echo_loop printed %r instead of its port" % line)
    return int(words[1])


def reference_rate(wine_run, echo, env, workdir, service_port, seconds):
    """Round trips per second of one connection against bench_echo_loop in the same prefix,
    answered with the service's own GET_CONFIG reply."""
    try:
        with ControlClient(service_port, timeout=60) as c:
            c.login(*ADMIN)
            reply = c.request("@MANAGER:GET_CONFIG")
    except Exception as e:  # noqa: BLE001
        raise NotMeasured("no GET_CONFIG reply from the service to answer with: %r" % e)
    if not check(reply, service_port):
        raise NotMeasured("the service's GET_CONFIG reply was refused: %r" % reply)
    with open(os.path.join(workdir, "get_config_reply.bin"), "wb") as f:
        f.write(reply.raw)
    err_path = os.path.join(workdir, "bench_echo_loop.err")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([wine_run, echo, "get_config_reply.bin"], env=env, cwd=workdir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
    try:
        port = read_port(proc, time.monotonic() + 120)
        n, failed = run_connections(port, 1, 1, seconds, login=False, reply_port=service_port)
        try:
            status = proc.wait(30)
        except subprocess.TimeoutExpired:
            raise NotMeasured("bench_echo_loop did not end when the client closed its connection")
        if status != 0:
            raise NotMeasured("bench_echo_loop ended with exit status %d" % status)
        if failed or n == 0:
            raise NotMeasured("%d round trips against bench_echo_loop failed, %d succeeded" % (failed, n))
    except NotMeasured as e:
        if proc.poll() is None:
            proc.kill()
        proc.wait(10)
        with open(err_path, "rb") as f:
            said = f.read().decode("utf-8", "replace").strip()
        raise NotMeasured("%s%s" % (e, "; it said: " + said if said else ""))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)
        proc.stdout.close()
    return n / seconds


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
    echo = os.path.join(args.build, "tests", "management", "server", "bench_echo_loop.exe")
    if not os.path.isfile(echo):
        print("reference not measured: %s is missing (cmake --build %s --target bench_echo_loop)"
              % (echo, args.build), file=sys.stderr)
        return 1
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
        try:
            ref = reference_rate(wine_run, echo, env, workdir, port, args.seconds)
        except NotMeasured as e:
            print("reference not measured: %s" % e, file=sys.stderr, flush=True)
            return 1
        results = []
        for total, threads in ((1, 1), (100, 10), (1000, 20)):
            n, failed = run_connections(port, total, threads, args.seconds)
            rate = n / args.seconds
            beside = ""
            if total == 1:
                beside = "   (bare Winsock recv/send loop in the same prefix: %.0f/s, ratio %.2f)" % (ref, rate / ref)
            results.append((total, rate, failed))
            print("%5d connection(s): %8.0f GET_CONFIG round trips/s, %d failed%s" % (total, rate, failed, beside),
                  flush=True)
    finally:
        proc.terminate()
        proc.wait(10)
        subprocess.run(["wineserver", "-k"], env=env)
    return 0 if all(f == 0 for _, _, f in results) else 1


if __name__ == "__main__":
    sys.exit(main())
