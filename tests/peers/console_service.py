"""tunnelsvc in a console run under Wine, for end-to-end tests (standard library only).

The program is copied into a folder of the test's own beside a "prod_version.cfg", so that
its directory and version are the test's; its data directory lies below the work folder.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest


def wine_env(prefix, data_dir=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    if data_dir:
        env["CVDATADIR"] = data_dir
    return env


def free_port():
    """A loopback port that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def seed_user_base(wine_run, seed_exe, prefix):
    """Writes the tests' user base (administrador, maria, auditor) into the prefix."""
    subprocess.run([wine_run, seed_exe], env=wine_env(prefix), check=True, stdin=subprocess.DEVNULL)


class ConsoleService:
    def __init__(self, wine_run, tunnelsvc, prefix, workdir, version=None, arguments=()):
        self.prefix = prefix
        self.program_dir = os.path.join(os.path.abspath(workdir), "program")
        os.makedirs(self.program_dir, exist_ok=True)
        exe = os.path.join(self.program_dir, "tunnelsvc.exe")
        shutil.copyfile(tunnelsvc, exe)
        if version is not None:
            with open(os.path.join(self.program_dir, "prod_version.cfg"), "w", newline="") as f:
                f.write(version + "\r\n")
        data_dir = os.path.join(os.path.abspath(workdir), "data")
        os.makedirs(data_dir, exist_ok=True)
        self.output = open(os.path.join(os.path.abspath(workdir), "tunnelsvc.out"), "ab")
        self.proc = subprocess.Popen([wine_run, exe] + list(arguments), env=wine_env(prefix, data_dir),
                                     cwd=self.program_dir, stdin=subprocess.DEVNULL, stdout=self.output,
                                     stderr=subprocess.STDOUT)

    def wait_listening(self, port, seconds=90):
        end = time.time() + seconds
        while time.time() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("tunnelsvc ended with %s" % self.proc.returncode)
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2):
                    return
            except OSError:
                time.sleep(0.3)
        raise RuntimeError("nothing listens on %d" % port)

    def stop(self):
        """Ends the program, then the prefix's server."""
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        self.output.close()
        subprocess.run(["wineserver", "-k"], env=wine_env(self.prefix))


class Run:
    """What the test cases of a script run by `run_cases` reach: the arguments, the
    program and its port."""
    args = None
    service = None
    port = None


def parse_arguments(argv=None):
    """--wine-run, --tunnelsvc, --seed, --prefix, --workdir (absolute); the rest is left."""
    parser = argparse.ArgumentParser()
    for option in ("--wine-run", "--tunnelsvc", "--seed", "--prefix", "--workdir"):
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args(argv)
    for name in ("wine_run", "tunnelsvc", "seed", "prefix", "workdir"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.workdir, exist_ok=True)
    return args, rest


def run_cases(version=None):
    """The unittest cases of __main__ against one console run on a free port
    ("tunnelsvc proxy PORT"), with the tests' user base written first. Exits with the
    result."""
    Run.args, rest = parse_arguments()
    seed_user_base(Run.args.wine_run, Run.args.seed, Run.args.prefix)
    Run.port = free_port()
    Run.service = ConsoleService(Run.args.wine_run, Run.args.tunnelsvc, Run.args.prefix, Run.args.workdir,
                                 version=version, arguments=("proxy", str(Run.port)))
    try:
        Run.service.wait_listening(Run.port)
        result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        Run.service.stop()
    sys.exit(0 if result.wasSuccessful() else 1)
