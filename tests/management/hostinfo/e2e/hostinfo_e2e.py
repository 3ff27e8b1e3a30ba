#!/usr/bin/env python3
"""The host information commands over the control protocol: tunnelsvc in a console run
under Wine, a native client on a loopback port of its own ("tunnelsvc proxy PORT").
Replies are checked against what the Wine machine has, read from the Linux side (drive
links, directories, the prefix's registry files, the processor).

  hostinfo_e2e.py --wine-run W --tunnelsvc EXE --seed EXE --prefix DIR --workdir DIR
"""
import os
import platform
import re
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "peers"))
from control_client import ControlClient, field, string_param  # noqa: E402
from console_service import Run, run_cases  # noqa: E402

VERSION = "7.8.9-teste"
ADMIN = ("administrador", "segredo")
REGULAR = ("maria", "pw-maria")
AUDITOR = ("auditor", "pw-auditor")
NOT_FOR_REGULAR = "Comando indisponível para usuários regulares ou inexistentes"
MUST_LOG_IN = "Usuário tem que se autenticar"
NO_DIRECTORY = "Diretório inválido ou inexistente"


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def file_list(body):
    """[(NAME, IS_DIR)] of a FILE_LIST reply, in reply order."""
    items = re.findall(r'<FILE_INFO>\r\n <string name="NAME">([^<]*)</string>\r\n'
                       r'<boolean name="IS_DIR">(true|false)</boolean>\r\n</FILE_INFO>', body)
    return [(name.replace("&amp;", "&"), is_dir == "true") for name, is_dir in items]


def machine_drives():
    """The drive roots of the prefix: its dosdevices links named "x:"."""
    links = os.listdir(os.path.join(Run.args.prefix, "dosdevices"))
    return sorted(name.upper() + "\\" for name in links if re.fullmatch(r"[a-z]:", name))


def registry_value(hive, key, name):
    """A string value from one of the prefix's registry files (system.reg)."""
    with open(os.path.join(Run.args.prefix, hive), encoding="utf-8", errors="replace") as f:
        text = f.read()
    section = re.search(r"^\[%s\][^\n]*\n(.*?)(?:\n\n|\Z)" % re.escape(key.replace("\\", "\\\\")),
                        text, re.S | re.M | re.I)
    if not section:
        return None
    m = re.search(r'^"%s"="([^"]*)"' % re.escape(name), section.group(1), re.M | re.I)
    return m.group(1) if m else None


def machine_version():
    """(version code, name) of the Windows version the prefix reports."""
    version = registry_value("system.reg", r"Software\Microsoft\Windows NT\CurrentVersion", "CurrentVersion")
    product = registry_value("system.reg", r"System\CurrentControlSet\Control\ProductOptions", "ProductType")
    workstation = product is not None and product.lower() == "winnt"
    codes = {"6.0": (10, 11), "6.1": (12, 11), "6.2": (13, 14), "6.3": (13, 14), "10.0": (15, 16)}
    names = {10: "Windows Vista", 11: "Windows 2008", 12: "Windows 7", 13: "Windows 8", 14: "Windows 2012"}
    code = codes.get(version, (0, 0))[0 if workstation else 1]
    return code, names.get(code, "Desconhecido")


def machine_platform():
    machine = platform.machine().lower()
    return {"x86_64": "x64", "amd64": "x64", "i386": "x86", "i686": "x86"}.get(machine, "unknown")


def client(user=None, token=None):
    c = ControlClient(Run.port)
    if user:
        c.login(*user)
    if token:
        r = c.request("LOGIN_BY_TOKEN", string_param(token))
        assert r.ok, r
    return c


def auditor_client():
    """An auditor: state 3 comes from a login by token of a member of the auditors."""
    with ControlClient(Run.port) as first:
        token = first.login(*AUDITOR)
    return client(token=token)


class HostInfoForTheAdministrator(unittest.TestCase):
    def setUp(self):
        self.c = client(ADMIN)

    def tearDown(self):
        self.c.close()

    def test_drive_list_is_every_drive_of_the_machine(self):
        r = self.c.request("HOSTINFO:LIST", string_param("\\"))
        self.assertTrue(r.ok, r)
        items = file_list(r.text)
        self.assertEqual([name.upper() for name, _ in items], machine_drives())
        self.assertTrue(all(is_dir for _, is_dir in items))

    def test_directory_listing_is_what_the_directory_holds(self):
        folder = os.path.join(Run.args.workdir, "listagem")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "pasta", "dentro"))
        os.makedirs(os.path.join(folder, "outra pasta"))
        for name in ("arquivo.txt", "pasta/leia-me"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("x")
        for path in (folder, os.path.join(folder, "pasta")):
            r = self.c.request("HOSTINFO:LIST", string_param(windows_path(path)))
            self.assertTrue(r.ok, r)
            expected = {(n, os.path.isdir(os.path.join(path, n))) for n in os.listdir(path)}
            self.assertEqual(set(file_list(r.text)), expected)

    def test_drive_root_lists_its_entries_with_their_types(self):
        root = os.path.join(Run.args.prefix, "dosdevices", "c:")
        r = self.c.request("HOSTINFO:LIST", string_param("C:\\"))
        self.assertTrue(r.ok, r)
        listed = {name.lower(): is_dir for name, is_dir in file_list(r.text)}
        self.assertNotIn(".", listed)
        self.assertNotIn("..", listed)
        for name in os.listdir(root):
            if name.lower() in listed:
                self.assertEqual(listed[name.lower()], os.path.isdir(os.path.join(root, name)), name)
        self.assertTrue(listed.get("windows"), listed)

    def test_missing_and_over_long_directories(self):
        for path in (windows_path(os.path.join(Run.args.workdir, "nao-existe")), "C:\\" + "x" * 300,
                     "C:\\" + "y" * 20000):
            r = self.c.request("HOSTINFO:LIST", string_param(path))
            self.assertEqual(r.raw, ("-ERR %s\r\n" % NO_DIRECTORY).encode("cp1252"), len(path))
        r = self.c.request("HOSTINFO:LIST", b"<FILE_INFO>\r\n</FILE_INFO>\r\n")
        self.assertEqual(r.raw, "-ERR Parâmetros inválidos\r\n".encode("cp1252"))
        r = self.c.request("HOSTINFO:LIST")
        self.assertEqual(r.text, "Parâmetros inválidos")
        # The connection goes on.
        self.assertTrue(self.c.request("HOSTINFO:GET_OS_VER").ok)

    def test_about_info_and_version_name_this_machine(self):
        code, name = machine_version()
        r = self.c.request("HOSTINFO:ABOUT_INFO")
        self.assertTrue(r.ok, r)
        self.assertTrue(r.text.startswith("<ABOUT_INFO>\r\n"), r.text)
        self.assertEqual(field(r.text, "VERSION"), VERSION)
        self.assertEqual(field(r.text, "SO"), name)
        self.assertEqual(field(r.text, "PLATFORM"), machine_platform())
        self.assertIsNotNone(field(r.text, "AD_DOMAIN"))
        r = self.c.request("HOSTINFO:GET_OS_VER")
        self.assertTrue(r.ok, r)
        self.assertEqual(r.text, '<INT_PARAM>\r\n<integer name="VALUE">%d</integer>\r\n</INT_PARAM>\r\n' % code)

    def test_service_directory_time_certificates_and_dashboard(self):
        r = self.c.request("HOSTINFO:GET_CV_DIR")
        self.assertTrue(r.ok, r)
        self.assertEqual(field(r.text, "VALUE").lower(), windows_path(Run.service.program_dir).lower())
        for word in ("HOSTINFO:CURRTIME", "CURRTIME"):
            before = int(time.time())
            r = self.c.request(word)
            after = int(time.time())
            self.assertTrue(r.ok, r)
            self.assertTrue(r.text.startswith("<INT_PARAM>"), r.text)
            self.assertTrue(before - 2 <= int(field(r.text, "VALUE")) <= after + 2, (word, r.text))
        r = self.c.request("HOSTINFO:LIST_CERTIFICATES")
        self.assertTrue(r.ok, r)
        self.assertTrue(r.text.startswith('<CERT_LIST>\r\n<list name="CERTS">\r\n'), r.text)
        self.assertEqual(self.c.request("HOSTINFO:GET_DASHBOARD_INFO").raw, b"+OK 0 XML_V1\r\n")
        for word in ("HOSTINFO:NADA", "HOSTINFO", "HOSTINFO:list"):
            self.assertEqual(self.c.request(word).raw, "-ERR Comando inválido\r\n".encode("cp1252"), word)


class HostInfoByRole(unittest.TestCase):
    """Which words each login state may send: regular users and auditors get GET_CV_DIR
    and ABOUT_INFO only."""

    WORDS = ["HOSTINFO:GET_CV_DIR", "HOSTINFO:ABOUT_INFO", "HOSTINFO:LIST", "HOSTINFO:GET_OS_VER",
             "HOSTINFO:CURRTIME", "HOSTINFO:LIST_CERTIFICATES", "HOSTINFO:GET_DASHBOARD_INFO",
             "HOSTINFO:NADA", "CURRTIME"]
    REGULAR_MAY = {"HOSTINFO:GET_CV_DIR", "HOSTINFO:ABOUT_INFO"}

    def outcome(self, c, word):
        body = string_param("\\") if word == "HOSTINFO:LIST" else b""
        r = c.request(word, body)
        return "+OK" if r.ok else r.text

    def test_each_state_gets_its_words(self):
        with client(ADMIN) as admin, client(REGULAR) as regular, auditor_client() as auditor, \
                ControlClient(Run.port) as nobody:
            for word in self.WORDS:
                expected_admin = "Comando inválido" if word == "HOSTINFO:NADA" else "+OK"
                self.assertEqual(self.outcome(admin, word), expected_admin, word)
                expected = "+OK" if word in self.REGULAR_MAY else NOT_FOR_REGULAR
                self.assertEqual(self.outcome(regular, word), expected, "regular " + word)
                self.assertEqual(self.outcome(auditor, word), expected, "auditor " + word)
                self.assertEqual(self.outcome(nobody, word), MUST_LOG_IN, "before login " + word)
            # What regular users get is what the administrator gets.
            for word in sorted(self.REGULAR_MAY):
                self.assertEqual(regular.request(word).text, admin.request(word).text, word)
                self.assertEqual(auditor.request(word).text, admin.request(word).text, word)


if __name__ == "__main__":
    run_cases(version=VERSION)
