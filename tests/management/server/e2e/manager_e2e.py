#!/usr/bin/env python3
"""The management service end to end: tunnelsvc in a console run under Wine, a native
client on loopback port 9025 (and on the port given on the command line).

  manager_e2e.py --wine-run W --tunnelsvc EXE --seed EXE --prefix DIR --workdir DIR
"""
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "peers"))
from control_client import (ControlClient, ProtocolError, field, login_record, record,  # noqa: E402
                            string_param)
from console_service import ConsoleService, free_port, parse_arguments, seed_user_base  # noqa: E402

ARGS = None
PORT = 9025
ADMIN = ("administrador", "segredo")
MUST_LOG_IN = "Usuário tem que se autenticar"
NOT_FOR_REGULAR = "Comando indisponível para usuários regulares ou inexistentes"


def Server(*arguments):
    """tunnelsvc in a console run; its stop ends the prefix's server too."""
    return ConsoleService(ARGS.wine_run, ARGS.tunnelsvc, ARGS.prefix, ARGS.workdir, arguments=arguments)


def port_taken(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def admin_client():
    c = ControlClient(PORT)
    c.login(*ADMIN)
    return c


class BeforeLogin(unittest.TestCase):
    def test_commands_are_refused_with_the_exact_line(self):
        with ControlClient(PORT) as c:
            for word in ("STARTLOG", "USERDB:LIST_USERS", "SERVICES:LIST_RUNNING", "@MANAGER:GET_CONFIG",
                         "MANAGER:RESTART", "NOSUCH"):
                r = c.request(word)
                self.assertEqual(r.raw, ("-ERR %s\r\n" % MUST_LOG_IN).encode("cp1252"), word)

    def test_words_accepted_before_login(self):
        with ControlClient(PORT) as c:
            self.assertEqual(c.request("WEBMAIL_LOGIN").raw, b"+OK 0 XML_V1\r\n")
            r = c.request("MANAGER:CHECK_IP_ACCESS", record("IP_PARAM", ("ip", "VALUE", "127.0.0.1")))
            self.assertTrue(r.ok, r)
            self.assertEqual(field(r.text, "VALUE"), "1")
            self.assertTrue(r.text.startswith("<INT_PARAM>"), r.text)
            r = c.request("MANAGER:CHECK_IP_ACCESS", b"<BROKEN")
            self.assertEqual(r.text, "Parâmetros inválidos para comando")
            r = c.request("SESSION:GET_USER_BY_IP", record("IP_PARAM", ("ip", "VALUE", "127.0.0.1")))
            self.assertNotEqual(r.text, MUST_LOG_IN)
            # Still not logged in.
            self.assertEqual(c.request("STARTLOG").text, MUST_LOG_IN)


class Login(unittest.TestCase):
    def test_wrong_password_costs_about_a_second(self):
        with ControlClient(PORT) as c:
            t = time.time()
            r = c.request("LOGIN", login_record("administrador", "errada"))
            elapsed = time.time() - t
            self.assertEqual(r.raw, "-ERR Nome de usuário ou senha inválido\r\n".encode("cp1252"))
            self.assertGreaterEqual(elapsed, 0.9)
            self.assertLess(elapsed, 5)
            r = c.request("LOGIN", b"<nonsense")
            self.assertEqual(r.text, "Nome de usuário ou senha inválido")

    def test_failed_logins_from_one_address_come_one_per_second_and_stall_no_one_else(self):
        done = []

        def bad(i):
            with ControlClient(PORT) as c:
                c.request("LOGIN", login_record("ninguem", "x%d" % i))
                done.append(time.time())

        with admin_client() as admin:
            threads = [threading.Thread(target=bad, args=(i,)) for i in range(3)]
            t = time.time()
            for th in threads:
                th.start()
            time.sleep(0.5)
            asked = time.time()
            self.assertTrue(admin.request("CURRTIME").ok)
            self.assertLess(time.time() - asked, 0.5)
            for th in threads:
                th.join()
        # Three guesses from one address over three connections: three pauses in a row.
        self.assertGreaterEqual(max(done) - t, 2.9)

    def test_right_password_gives_a_token_and_the_administrator_state(self):
        with ControlClient(PORT) as c:
            r = c.request("LOGIN", login_record("Administrador", "segredo"))
            self.assertTrue(r.ok, r)
            self.assertTrue(r.text.startswith("<STRING_PARAM>"), r.text)
            token = field(r.text, "VALUE")
            self.assertRegex(token, r"^[0-9A-F]{14,}$")
            self.assertEqual(c.request("@MANAGER:NOSUCH").ok, False)
            self.assertEqual(c.request("NOSUCH").raw, b"-ERR \r\n")
            self.assertEqual(c.request("MANAGER:NOSUCH").raw, b"-ERR Comando desconhecido\r\n")
            self.assertEqual(c.request("MANAGER").raw, b"-ERR Comando desconhecido\r\n")
            self.assertEqual(c.request("@nada:GET_CONFIG").text, "instância de servico inexistente")
            # A second login on the same connection is an unknown word for the administrator.
            self.assertEqual(c.request("LOGIN", login_record(*ADMIN)).raw, b"-ERR \r\n")
            r = c.request("GETAPPDATADIR")
            self.assertTrue(r.ok, r)
            self.assertTrue(field(r.text, "VALUE"))
            r = c.request("@MANAGER:DELETE")
            self.assertFalse(r.ok)
            self.assertTrue(c.request("@MANAGER:GET_CONFIG").ok)   # still there

    def test_login_by_token_and_its_roles(self):
        tokens = {}
        for user, password in (ADMIN, ("maria", "pw-maria"), ("auditor", "pw-auditor")):
            with ControlClient(PORT) as c:
                tokens[user] = c.login(user, password)
        with ControlClient(PORT) as c:
            r = c.request("LOGIN_BY_TOKEN", string_param(tokens["administrador"]))
            self.assertTrue(r.ok, r)
            self.assertEqual(field(r.text, "VALUE"), tokens["administrador"])
            self.assertTrue(c.request("USERDB:LIST_GROUPS").ok)
        with ControlClient(PORT) as c:
            self.assertTrue(c.request("LOGIN_BY_TOKEN", string_param(tokens["auditor"])).ok)
            r = c.request("USERDB:LIST_USERS")   # auditors only, without passwords
            self.assertTrue(r.ok, r)
            self.assertIn("maria", r.text)
            self.assertNotIn("pw-maria", r.text)
            self.assertEqual(c.request("USERDB:SET_GROUP").text, NOT_FOR_REGULAR)
        with ControlClient(PORT) as c:
            self.assertTrue(c.request("LOGIN_BY_TOKEN", string_param(tokens["maria"])).ok)
            self.assertEqual(c.request("USERDB:LIST_USERS").text, NOT_FOR_REGULAR)
        with ControlClient(PORT) as c:
            t = time.time()
            r = c.request("LOGIN_BY_TOKEN", string_param("FFFFFFFFFFFFFFFF"))
            self.assertEqual(r.raw, b"-ERR Invalid Token\r\n")
            self.assertGreaterEqual(time.time() - t, 0.9)
        with admin_client() as c:
            r = c.request("DUPLICATE_TOKEN", string_param(tokens["maria"]))
            self.assertTrue(r.ok, r)
            self.assertNotEqual(field(r.text, "VALUE"), tokens["maria"])
            self.assertEqual(c.request("DUPLICATE_TOKEN", string_param("NOPE")).text, "parâmetros inválidos")

    def test_regular_user_sees_only_its_words(self):
        with ControlClient(PORT) as c:
            c.login("maria", "pw-maria")
            for word in ("STARTLOG", "USERDB:LIST_USERS", "@MANAGER:GET_CONFIG", "NETWORK:GET_CONFIG",
                         "MANAGER:RESTART", "HOSTINFO:CPU_INFO", "NOSUCH"):
                self.assertEqual(c.request(word).raw, ("-ERR %s\r\n" % NOT_FOR_REGULAR).encode("cp1252"), word)
            r = c.request("USERDB:GET_USER", string_param("maria"))
            self.assertTrue(r.ok, r)
            self.assertNotIn("pw-maria", r.text)
            self.assertTrue(c.request("USERDB:GET_GROUPLIST").ok)
            self.assertTrue(c.request("SERVICES:LIST_RUNNING").ok)
            self.assertTrue(c.request("GETAPPDATADIR").ok)
            r = c.request("@HTTP:GET_USAGE_INFO")
            self.assertEqual(r.text, "instância de servico inexistente")


class BadInput(unittest.TestCase):
    CASES = [
        (b"W" * 40 + b" 0 XML_V1\r\n", "-ERR Erro de sintaxe\r\n"),
        (b"LOGIN 1234567890 XML_V1\r\n", "-ERR Erro de sintaxe\r\n"),
        (b"LOGIN -5 XML_V1\r\n", "-ERR Erro de sintaxe\r\n"),
        (b"LO\x01GIN 0 XML_V1\r\n", "-ERR Erro de sintaxe\r\n"),
        (b"LOGIN 0 XML_V1\n", "-ERR Erro de sintaxe\r\n"),
        (b"LOGIN 0 XML_V2\r\n", "-ERR Protocolo desconhecido\r\n"),
    ]

    def test_each_bad_line_gets_its_error_and_the_connection_stays(self):
        with ControlClient(PORT) as c:
            for line, reply in self.CASES:
                c.send_raw(line)
                self.assertEqual(c.read_reply().raw, reply.encode("cp1252"), line)
                self.assertEqual(c.request("WEBMAIL_LOGIN").raw, b"+OK 0 XML_V1\r\n", line)

    def test_short_body_then_close_is_still_answered(self):
        with ControlClient(PORT) as c:
            c.send_raw(b"LOGIN 500 XML_V1\r\n<LOGIN>\r\n")
            c.sock.shutdown(socket.SHUT_WR)
            self.assertEqual(c.read_reply().text, "Nome de usuário ou senha inválido")
            self.assertTrue(c.closed_by_peer())

    def test_huge_body_before_login_is_refused_and_closed(self):
        with ControlClient(PORT) as c:
            c.send_raw(b"LOGIN 999999999 XML_V1\r\n")
            self.assertEqual(c.read_reply().raw, b"-ERR Erro de sintaxe\r\n")
            self.assertTrue(c.closed_by_peer())
        with ControlClient(PORT) as c:   # others are still served
            self.assertEqual(c.request("WEBMAIL_LOGIN").raw, b"+OK 0 XML_V1\r\n")

    def test_a_browsers_post_is_ended_unanswered_and_the_lines_in_its_body_never_run(self):
        """What a web page's no-cors fetch with a text/plain body sends, from a real HTTP client."""
        logoff = '<LOGOFF><ip name="IP">127.0.0.1</ip><string name="USER"></string></LOGOFF>'
        body = "SESSION:LOGOFF_IP %d XML_V1\r\n%s" % (len(logoff), logoff)
        with admin_client() as admin:
            r = subprocess.run(["curl", "-sS", "--max-time", "20", "-H", "Content-Type: text/plain;charset=UTF-8",
                                "--data-binary", body, "http://127.0.0.1:%d/" % PORT], capture_output=True)
            self.assertEqual(r.stdout, b"")
            self.assertIn(r.returncode, (52, 56), r.stderr)   # empty reply, or the connection reset
            self.assertTrue(admin.request("CURRTIME").ok, "the administrator was logged off")


class LogStream(unittest.TestCase):
    def test_startlog_turns_the_connection_into_the_log_stream(self):
        stream = admin_client()
        try:
            self.assertEqual(stream.request("STARTLOG").raw, b"+OK 0 XML_V1\r\n")
            marker = "marca-%d" % os.getpid()
            with admin_client() as c:
                c.request("@%s:GET_CONFIG" % marker)   # fails and writes a warning line
            stream.sock.settimeout(15)
            seen = []
            deadline = time.time() + 15
            while time.time() < deadline:
                line = stream.read_line().decode("cp1252")
                seen.append(line)
                # 24 characters of time, the level letter between blanks, the text, CR LF.
                self.assertTrue(line.endswith("\r\n"), line)
                self.assertEqual((line[24], line[26]), (" ", " "), line)
                self.assertIn(line[25], "IWEDA", line)
                if marker in line:
                    break
            self.assertIn(marker, seen[-1], seen[-5:])
            # The queue's head came first: at most 81 lines were queued before ours.
            self.assertLessEqual(len(seen), 81 + 5)
        finally:
            stream.close()


class Concurrency(unittest.TestCase):
    def test_fifty_clients_doing_get_config(self):
        errors = []

        def worker(n):
            try:
                with admin_client() as c:
                    for _ in range(20):
                        r = c.request("@MANAGER:GET_CONFIG")
                        if not r.ok or not r.text.startswith("<MANAGER>") or field(r.text, "PORT") != str(PORT):
                            errors.append((n, r))
                            return
            except Exception as e:  # noqa: BLE001
                errors.append((n, repr(e)))

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        self.assertEqual(errors, [])


class UserDb(unittest.TestCase):
    def test_users_and_groups_through_the_protocol(self):
        with admin_client() as c:
            r = c.request("USERDB:SET_GROUP", record("GROUP_INFO", ("string", "NAME", "Suporte")))
            self.assertTrue(r.ok, r)
            r = c.request("USERDB:SET_USER", record("USER_INFO", ("string", "LOGIN", " Joao "),
                                                    ("string", "GROUP", "Suporte"),
                                                    ("string", "PASSWORD", "pw-joao")))
            self.assertTrue(r.ok, r)
            r = c.request("USERDB:SET_USER", record("USER_INFO", ("string", "LOGIN", "joao"),
                                                    ("string", "GROUP", "Suporte")))
            self.assertEqual(r.text, "Já existe um usuário com este login")
            self.assertEqual(c.request("USERDB:DEL_USER", string_param("administrador")).text,
                             "O usuário 'administrador' não pode ser excluido")
            self.assertEqual(c.request("USERDB:DEL_GROUP", string_param("Administradores")).text,
                             "O grupo 'Administradores' não pode ser excluido")
        with ControlClient(PORT) as c:
            c.login("joao", "pw-joao")
        with admin_client() as c:
            self.assertTrue(c.request("USERDB:DEL_USER", string_param("joao")).ok)
            self.assertTrue(c.request("USERDB:DEL_GROUP", string_param("Suporte")).ok)


def run_suite(classes):
    suite = unittest.TestSuite()
    for cls in classes:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(cls))
    return unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()


def main():
    global ARGS, PORT
    ARGS, _ = parse_arguments()
    seed_user_base(ARGS.wine_run, ARGS.seed, ARGS.prefix)

    ok = True
    other_port = free_port()

    # The whole suite on a port from the command line ("proxy PORT"): other test runs on
    # this machine may hold the product's port meanwhile.
    server = Server("proxy", str(other_port))
    try:
        server.wait_listening(other_port)
        PORT = other_port
        with admin_client() as c:
            r = c.request("@MANAGER:GET_CONFIG")
        if field(r.text, "PORT") != str(other_port):
            print("FAIL: MANAGER's PORT after 'proxy %d': %r" % (other_port, r))
            ok = False
        ok = run_suite([BeforeLogin, Login, BadInput, LogStream, UserDb, Concurrency]) and ok
        # The administrator's restart: the reply at once, the process ends about 10 s later
        # with 712197 (0xADE05; only its low byte reaches a Linux parent).
        with admin_client() as c:
            r = c.request("MANAGER:RESTART")
        t = time.time()
        try:
            code = server.proc.wait(60)
        except subprocess.TimeoutExpired:
            code = None
        waited = time.time() - t
        if r.raw != b"+OK 0 XML_V1\r\n" or code != 712197 & 0xFF or not 8 <= waited < 60:
            print("FAIL: MANAGER:RESTART: reply %r, exit code %r after %.1f s" % (r, code, waited))
            ok = False
        else:
            print("ok: MANAGER:RESTART ends the process with 712197 after %.1f s" % waited)
    finally:
        server.stop()
    time.sleep(1)

    # Without arguments the service listens on 9025 (once no other run holds it).
    deadline = time.time() + 180
    while time.time() < deadline and port_taken(9025):
        time.sleep(1)
    server = Server()
    try:
        server.wait_listening(9025)
        PORT = 9025
        with ControlClient(PORT) as c:
            first = c.request("STARTLOG")
            c.login(*ADMIN)
            here = field(c.request("GETAPPDATADIR").text, "VALUE") or ""
            port = field(c.request("@MANAGER:GET_CONFIG").text, "PORT")
        # Our own run (not another test run's): the data directory is ours.
        ours = ARGS.workdir.lower() in here.replace("\\", "/").lower()
        if first.raw != ("-ERR %s\r\n" % MUST_LOG_IN).encode("cp1252") or port != "9025" or not ours:
            print("FAIL: port 9025: %r, PORT %r, data directory %r" % (first, port, here))
            ok = False
        else:
            print("ok: a run without arguments answers on 9025")
    finally:
        server.stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
