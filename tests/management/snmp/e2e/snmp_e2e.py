#!/usr/bin/env python3
"""The SNMP object service over the control protocol ("@SNMP:GET", "@SNMP:GETNEXT"):
tunnelsvc in a console run under Wine, a native client on a loopback port of its own
("tunnelsvc proxy PORT"). Nothing in the program adds objects, so every lookup ends in
"Objeto não encontrado.".

  snmp_e2e.py --wine-run W --tunnelsvc EXE --seed EXE --prefix DIR --workdir DIR
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "peers"))
from control_client import ControlClient, record  # noqa: E402
from console_service import Run, run_cases  # noqa: E402

ADMIN = ("administrador", "segredo")
REGULAR = ("maria", "pw-maria")
NOT_FOUND = "Objeto não encontrado."
BAD_OBJECT = "Objeto inválido."
BAD_COMMAND = "Comando inválido"


def snmp_obj(oid, data="", kind=0, short_desc=""):
    return record("SNMP_OBJ", ("string", "OID", oid), ("string", "DATA", data), ("integer", "TYPE", kind),
                  ("string", "SHORTDESC", short_desc))


def error_line(text):
    return ("-ERR %s\r\n" % text).encode("cp1252")


class SnmpObjects(unittest.TestCase):
    def setUp(self):
        self.c = ControlClient(Run.port)
        self.c.login(*ADMIN)

    def tearDown(self):
        self.c.close()

    def test_every_lookup_ends_in_not_found(self):
        oids = ["", "0", "1", "1.3.6.1.2.1.1.1.0", "1.3.6.1.4.1.311", "4294967295",
                "1.0.3",                              # a 0 before the last piece
                "1.3.x", "abc", "1..3", "-1",         # pieces that are no numbers
                ".".join(["1"] * 129),                # more pieces than an identifier has
                ".".join(["1"] * 20000),              # 40 KB of pieces
                "9" * 5000]
        for word in ("@SNMP:GET", "@SNMP:GETNEXT", "@SNMP:get", "@SNMP:GetNext"):
            for oid in oids:
                r = self.c.request(word, snmp_obj(oid, "valor", 5, "descrição"))
                self.assertEqual(r.raw, error_line(NOT_FOUND), (word, oid[:40]))

    def test_bad_bodies_and_words(self):
        cases = [
            ("@SNMP:GET", b"", BAD_OBJECT),
            ("@SNMP:GETNEXT", b"lixo", BAD_OBJECT),
            ("@SNMP:GET", record("STRING_PARAM", ("string", "VALUE", "1.3.6")), BAD_OBJECT),
            ("@SNMP:GET", b"<SNMP_OBJ>\r\n <string name=\"OID\">1.3", BAD_OBJECT),
            # Other words: the body is read first.
            ("@SNMP:SET", snmp_obj("1.3.6"), BAD_COMMAND),
            ("@SNMP:GET_CONFIG", snmp_obj("1.3.6"), BAD_COMMAND),
            ("@SNMP:DELETE", snmp_obj("1.3.6"), BAD_COMMAND),
            ("@SNMP", snmp_obj("1.3.6"), BAD_COMMAND),
            ("@SNMP:SET", b"lixo", BAD_OBJECT),
            ("@SNMP:GET_CONFIG", b"", BAD_OBJECT),
        ]
        for word, body, text in cases:
            self.assertEqual(self.c.request(word, body).raw, error_line(text), (word, body[:30]))
        # The connection goes on, and the service is still there.
        self.assertEqual(self.c.request("@SNMP:GET", snmp_obj("1.3")).raw, error_line(NOT_FOUND))

    def test_service_is_hidden_and_single(self):
        r = self.c.request("SERVICES:LIST_RUNNING")
        self.assertTrue(r.ok, r)
        self.assertNotIn("SNMP", r.text)
        r = self.c.request("SERVICES:LIST_INSTALLED")
        self.assertTrue(r.ok, r)
        self.assertIn('<string name="SERVICE">SNMP</string>', r.text)
        self.assertEqual(self.c.request("SERVICES:SNMP:CREATE", b"").raw,
                         error_line("Não se podem criar 2 instancias deste serviço"))

    def test_regular_users_may_not_ask(self):
        with ControlClient(Run.port) as regular, ControlClient(Run.port) as nobody:
            regular.login(*REGULAR)
            for word in ("@SNMP:GET", "@SNMP:GETNEXT"):
                self.assertEqual(regular.request(word, snmp_obj("1.3.6")).raw,
                                 error_line("Comando indisponível para usuários regulares ou inexistentes"))
                self.assertEqual(nobody.request(word, snmp_obj("1.3.6")).raw,
                                 error_line("Usuário tem que se autenticar"))


if __name__ == "__main__":
    run_cases()
