#!/usr/bin/env python3
"""The HTTP server end to end: tunnelsvc in a console run under Wine with an HTTPSRV
instance created over the control protocol, driven by raw sockets, curl and headless
chromium. The handler programs of the tests (a CGI program, a FastCGI responder, an ISAPI
library) are found in HTTPSRV_PROBES.

  httpsrv_e2e.py --wine-run W --tunnelsvc EXE --seed EXE --prefix DIR --workdir DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "peers"))
from control_client import ControlClient, escape, field, record, string_param  # noqa: E402
from console_service import ConsoleService, Run, free_port, parse_arguments, seed_user_base  # noqa: E402

ADMIN = ("administrador", "segredo")
KEY = "7d2e4b91-c35a-4f08-9b6e-1a84f2c07d3e"
ERROR_PAGE = "Ocorreu um erro ao chamar o aplicativo associado ao seu pedido"


def win(path):
    return "Z:" + path.replace("/", "\\")


class Site:
    """The files the server serves, below the run's work folder."""
    root = None
    http_port = None
    instance = None
    probes = None
    data = None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def build_site(work):
    root = os.path.join(work, "wwwroot")
    shutil.rmtree(root, ignore_errors=True)
    write(os.path.join(root, "index_br.html"), "<html><body><h1>inicio br</h1></body></html>")
    write(os.path.join(root, "index.html"), "<html><body>index</body></html>")
    write(os.path.join(root, "small.txt"), "x" * 100)
    write(os.path.join(root, "page.HTML"), "<html><body><p id='t'>pagina</p></body></html>")
    write(os.path.join(root, "blob.bin"), b"\x00\x01\x02")
    write(os.path.join(root, "a", "b.txt"), "in a")
    write(os.path.join(root, "b.txt"), "at root")
    write(os.path.join(root, "docs", "<script>x.txt"), "odd name")
    write(os.path.join(root, "docs", "plain.txt"), "plain")
    os.makedirs(os.path.join(root, "docs", "sub"), exist_ok=True)
    write(os.path.join(root, "run.cgi"), "")
    write(os.path.join(root, "RUN2.CGI"), "")
    write(os.path.join(root, "fast.fcgi"), "")
    write(os.path.join(root, "ext.isa"), "")
    write(os.path.join(root, "source.fcgi"), "SECRET SOURCE")
    # A name that stands for a device. (Under Wine it is not found at all; on Windows a
    # file that opens as anything but a disk file is refused after its open.)
    os.symlink("/dev/zero", os.path.join(root, "zero.txt"))
    write(os.path.join(work, "aliased", "x.htm"), "aliased file")
    write(os.path.join(work, "quiet", "q.htm"), "quiet file")
    write(os.path.join(work, "app", "entry.cgi"), "")
    write(os.path.join(Site.data, "error_pages", "erro_notfound.htm"), "<html><body>nada aqui</body></html>")
    return root


def http(raw, timeout=15, limit=16 << 20):
    """Sends raw bytes, reads until the server closes (or `limit` bytes came)."""
    with socket.create_connection(("127.0.0.1", Site.http_port), timeout=timeout) as s:
        s.sendall(raw)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not chunk:
                break
            out += chunk
            if len(out) > limit:
                break
    return out


def get(path, protocol="HTTP/1.0", headers="", method="GET", body=b""):
    return http(("%s /%s %s\r\n%s\r\n" % (method, path, protocol, headers)).encode("latin-1") + body)


def status_of(reply):
    return reply.split(b"\r\n", 1)[0].decode("latin-1")


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


def curl(*args):
    return subprocess.run(["curl", "-s", "--max-time", "30"] + list(args), capture_output=True, timeout=60)


def extension(ext, handler, threads=None):
    fields = [("string", "EXTENSION", ext), ("string", "HANDLER", handler)]
    if threads is not None:
        fields.append(("integer", "FASTCGI_MAXTHREADS", threads))
    return "<HTTPSRV_EXT>\r\n" + "".join(' <%s name="%s">%s</%s>\r\n' % (k, n, escape(str(v)), k)
                                           for k, n, v in fields) + "</HTTPSRV_EXT>\r\n"


def alias(name, directory, logadm=True):
    return ('<HTTPSRV_ALIAS>\r\n <string name="ALIAS">%s</string>\r\n <string name="DIRECTORY">%s</string>\r\n'
            '<boolean name="ENABLE_LOGADM">%s</boolean>\r\n</HTTPSRV_ALIAS>\r\n'
            % (escape(name), escape(directory), "true" if logadm else "false"))


def create_instance(client, work):
    probes = Site.probes
    cgi = win(os.path.join(probes, "httpsrv_cgi_probe.exe"))
    text = ("<HTTPSRV>\r\n <string name=\"LOGFILE\">logs\\HTTPSRV.LOG</string>\r\n<integer name=\"PORT\">%d</integer>\r\n <string name=\"DOCROOT\">%s</string>\r\n"
            "<list name=\"EXTENSIONS\">\r\n%s%s%s</list>\r\n<list name=\"ALIASES\">\r\n%s%s%s</list>\r\n</HTTPSRV>\r\n"
            % (Site.http_port, escape(win(Site.root)),
               extension(".cgi", cgi),
               extension(".fcgi", "fastcgi:" + win(os.path.join(probes, "httpsrv_fastcgi_probe.exe")), 2),
               extension(".isa", win(os.path.join(probes, "httpsrv_isapi_probe.dll"))),
               alias("al", win(os.path.join(work, "aliased"))),
               alias("quiet", win(os.path.join(work, "quiet")), False),
               alias("app", win(os.path.join(work, "app", "entry.cgi")))))
    r = client.request("SERVICES:HTTPSRV:CREATE", text.encode("cp1252"))
    if not r.ok:
        raise RuntimeError("create: %s" % r.text)
    return field(r.text, "INSTANCE")


def log_text():
    path = os.path.join(Site.data, "logs", "HTTPSRV.LOG")
    with open(path, "rb") as f:
        return f.read().decode("cp1252")


class StaticFiles(unittest.TestCase):
    def test_index_br_first_and_content_types(self):
        r = get("")
        self.assertEqual("HTTP/1.0 200 Request follows", status_of(r))
        self.assertIn(b"inicio br", body_of(r))
        self.assertIn(b"Content-type: text/html\r\n", r)
        self.assertIn(b"Connection: Close\r\n", r)
        self.assertIn(b"Content-type: text/html\r\n", get("page.HTML"))
        self.assertIn(b"Content-type: application/octet-stream\r\n", get("blob.bin"))
        self.assertIn(b"Content-length: 100\r\n", get("small.txt"))

    def test_dots_and_encoding(self):
        self.assertEqual(b"in a", body_of(get("a/../b.txt")))
        self.assertEqual(b"at root", body_of(get("%62.txt")))

    def test_redirects_drop_the_query(self):
        r = get("docs?x=1")
        self.assertEqual(b"HTTP/1.0 302 Found\r\nLocation: /docs/\r\n\r\n", r)
        self.assertEqual(b"HTTP/1.0 302 Found\r\nLocation: /small.txt\r\n\r\n", get("small.txt/"))
        # Leading slashes are one: the Location stays on this server.
        self.assertEqual(b"HTTP/1.0 302 Found\r\nLocation: /docs/\r\n\r\n", get("/\\docs"))

    def test_not_found_page(self):
        r = get("missing.htm")
        self.assertEqual("HTTP/1.0 404 Request follows", status_of(r))
        self.assertIn(b"Pragma: no-cache\r\nCache-control: no-cache, must-revalidate\r\n", r)
        self.assertIn(b"nada aqui", r)

    def test_not_modified(self):
        r = get("small.txt")
        modified = re.search(rb"Last-Modified: ([^\r]+)", r).group(1).decode()
        r = get("small.txt", headers="If-Modified-Since: %s\r\n" % modified)
        self.assertEqual("HTTP/1.0 304 Request follows", status_of(r))
        self.assertEqual(b"", body_of(r))

    def test_head_has_no_body(self):
        r = get("small.txt", method="HEAD", protocol="HTTP/1.1", headers="Connection: keep-alive\r\n")
        self.assertIn(b"Content-length: 100\r\n", r)
        self.assertTrue(r.endswith(b"\r\n\r\n"), r)

    def test_keep_alive_with_curl(self):
        p = curl("-v", "--http1.1", "-H", "Connection: keep-alive", "http://127.0.0.1:%d/small.txt" % Site.http_port,
                 "http://127.0.0.1:%d/b.txt" % Site.http_port)
        self.assertEqual(b"x" * 100 + b"at root", p.stdout)
        self.assertIn(b"Re-using existing connection", p.stderr)
        self.assertIn(b"Connection: Keep-Alive", p.stderr)
        # HTTP/1.0 is answered Close whatever it asks.
        p = curl("-v", "--http1.0", "-H", "Connection: keep-alive", "http://127.0.0.1:%d/small.txt" % Site.http_port)
        self.assertIn(b"Connection: Close", p.stderr)

    def test_aliases(self):
        self.assertEqual(b"aliased file", body_of(get("al/x.htm")))
        self.assertEqual(b"quiet file", body_of(get("quiet/q.htm")))
        deadline = time.time() + 10
        while "200 GET /quiet/q.htm HTTP/1.0" not in log_text() and time.time() < deadline:
            time.sleep(0.1)
        text = log_text()
        self.assertIn("200 GET /al/x.htm HTTP/1.0", text)
        self.assertIn("200 GET /quiet/q.htm HTTP/1.0", text)
        # Both are written to the log file; only the alias with ENABLE_LOGADM on posts its
        # line to the "LOG" queue that the log readers read.
        with ControlClient(Run.port) as c:
            token = c.login(*ADMIN)
        queue = body_of(get("readlog.%s?token=%s&last_id=0&max_msgs=100000" % (KEY, token)))
        self.assertIn(b"200 GET /al/x.htm HTTP/1.0", queue)
        self.assertNotIn(b"/quiet/q.htm", queue)

    def test_directory_page_escapes(self):
        r = get("docs/")
        body = body_of(r)
        self.assertIn(b"<h2>Conte&uacute;do da Pasta docs/</h2>", body)
        self.assertIn(b"D <a href=\"sub/\">sub/</a>", body)
        self.assertIn(b"&lt;script&gt;x.txt</a>", body)
        self.assertNotIn(b"<script>", body)


class BadInput(unittest.TestCase):
    """One row per input: what the server answers, and that it answers the next request."""

    def test_table(self):
        closed = b""
        not_found = "HTTP/1.0 404 Request follows"
        post_length = b"HTTP/1.0 500 Post requires CONTENT_LENGTH!\r\nContent-Length: 0\r\n\r\n"
        rows = [
            (b"GET /..%5c..%5cwindows%5cwin.ini HTTP/1.0\r\n\r\n", not_found),
            (b"GET /%2e%2e/%2e%2e/b.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 200 Request follows"),
            (b"GET /b.txt%00.htm HTTP/1.0\r\n\r\n", not_found),
            (b"GET /b.txt\x00 HTTP/1.0\r\n\r\n", closed),
            (b"GET /b.txt::$DATA HTTP/1.0\r\n\r\n", not_found),
            (b"GET /b.txt. HTTP/1.0\r\n\r\n", not_found),
            (b"GET /b.txt%20 HTTP/1.0\r\n\r\n", not_found),
            (b"GET /source.FCGI. HTTP/1.0\r\n\r\n", not_found),
            (b"GET /con HTTP/1.0\r\n\r\n", not_found),
            (b"GET /nul HTTP/1.0\r\n\r\n", not_found),
            (b"GET /aux.txt HTTP/1.0\r\n\r\n", not_found),
            (b"GET /com1 HTTP/1.0\r\n\r\n", not_found),
            (b"GET /lpt1.txt HTTP/1.0\r\n\r\n", not_found),
            (b"GET /CON.html HTTP/1.0\r\n\r\n", not_found),
            (b"GET /docs/nul HTTP/1.0\r\n\r\n", not_found),
            (b"GET /prn HTTP/1.0\r\n\r\n", not_found),
            (b"GET /conin$ HTTP/1.0\r\n\r\n", not_found),
            (b"GET /zero.txt HTTP/1.0\r\n\r\n", not_found),
            (b"POST /run.cgi?echo HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\nhello12345",
             post_length),
            (b"M" * 60 + b" / HTTP/1.0\r\n\r\n", closed),
            (b"GET /" + b"a" * 4200 + b" HTTP/1.0\r\n\r\n", closed),
            (b"GET /" + b"a" * 2400 + b" HTTP/1.0\r\n\r\n", closed),
            (b"GET /" + b"a" * 300 + b" HTTP/1.0\r\n\r\n", not_found),
            (b"GET / HTTP/1.0\r\nX: " + b"h" * 170000 + b"\r\n\r\n", closed),
            (b"GET / HTTP/1.0\r\nHost: " + b"h" * 256 + b"\r\n\r\n", closed),
            (b"POST /run.cgi?echo HTTP/1.0\r\nContent-Length: -5\r\n\r\n", post_length),
            (b"POST /run.cgi?echo HTTP/1.0\r\nContent-Length: 12abc\r\n\r\n", post_length),
            (b"POST /run.cgi?echo HTTP/1.0\r\n\r\n", post_length),
            (b"CONNECT example.org:443 HTTP/1.1\r\n\r\n", closed),
        ]
        for raw, expected in rows:
            r = http(raw)
            if isinstance(expected, bytes):
                self.assertEqual(expected, r, raw[:60])
            else:
                self.assertEqual(expected, status_of(r), raw[:60])
            self.assertEqual(b"at root", body_of(get("b.txt")), raw[:60])

    def test_a_body_on_a_file_is_never_read_as_a_request(self):
        smuggled = b"GET /small.txt HTTP/1.0\r\n\r\n"
        for framing in (b"Content-Length: 27\r\n\r\n" + smuggled,
                        b"Transfer-Encoding: chunked\r\n\r\n1b\r\n" + smuggled + b"\r\n0\r\n\r\n"):
            r = http(b"POST /b.txt HTTP/1.1\r\nConnection: keep-alive\r\n" + framing)
            self.assertEqual(1, r.count(b"Request follows"), r)
            self.assertIn(b"Connection: Close\r\n", r)
            self.assertTrue(r.endswith(b"at root"), r)

    def test_keep_alive_ends_at_the_21st_request_and_after_15_s_of_silence(self):
        with socket.create_connection(("127.0.0.1", Site.http_port), timeout=30) as s:
            for i in range(1, 22):
                s.sendall(b"GET /b.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
                got = b""
                while not got.endswith(b"at root"):
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
                self.assertIn(b"Connection: Close\r\n" if i == 21 else b"Connection: Keep-Alive\r\n", got, i)
            self.assertEqual(b"", s.recv(4096))   # closed after the 21st
        with socket.create_connection(("127.0.0.1", Site.http_port), timeout=30) as s:
            s.sendall(b"GET /b.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
            start = time.time()
            got = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
            self.assertTrue(got.endswith(b"at root"), got)
            self.assertGreater(time.time() - start, 14)   # the close came from the idle wait

    def test_scripts_in_capitals_run_instead_of_showing(self):
        r = get("source.FCGI?hello")
        self.assertNotIn(b"SECRET SOURCE", r)
        self.assertIn(b"hello", r)
        self.assertIn(b"cgi page", get("RUN2.CGI"))

    def test_admin_limits(self):
        r = get("x.%s/setpass" % KEY, method="POST", headers="Content-Length: 513\r\n", body=b"a" * 513)
        self.assertIn(ERROR_PAGE.encode("cp1252"), r)
        self.assertIn("Request inválido".encode("cp1252"), r)


class Cgi(unittest.TestCase):
    def test_environment(self):
        r = get("run.cgi?env", headers="X-Forwarded-For: a\r\nContent-Type: text/x\r\nProxy: http://evil\r\n")
        self.assertEqual("HTTP/1.0 200 Ok", status_of(r))
        lines = body_of(r).decode("latin-1").split("\n")
        lines = [l for l in lines if l]
        names = [l.split("=", 1)[0] for l in lines if "=" in l]
        for needed in ("HTTP_X_FORWARDED_FOR=a", "CONTENT_TYPE=text/x", "CONTENT_LENGTH=0", "REQUEST_METHOD=GET",
                       "SERVER_PROTOCOL=HTTP/1.0", "GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=env",
                       "PATH_INFO=/run.cgi", "REQUEST_URI=/run.cgi?env", "CVLANG=pt", "PHPRC=C:\\php"):
            self.assertIn(needed, lines)
        self.assertNotIn("HTTP_PROXY", names)
        self.assertNotIn("HTTP_CONTENT_TYPE", names)
        # (The block's order is the host tests' business: Wine's process start sorts it anew.)

    def test_status_location_and_post(self):
        r = get("run.cgi?status")
        self.assertEqual(b"HTTP/1.0 404 Not Found\r\nX-Probe: 1\r\n\r\nmissing", r)
        self.assertEqual(b"HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n", get("run.cgi?location"))
        r = get("run.cgi?echo", method="POST", headers="Content-Length: 5\r\n", body=b"hello")
        self.assertTrue(r.endswith(b"got 5:hello"), r)
        r = get("run.cgi?echo", method="HEAD")
        self.assertEqual("HTTP/1.0 200 Ok", status_of(r))
        self.assertTrue(r.endswith(b"\r\n\r\n"), r)

    def test_aliased_handler_file(self):
        self.assertIn(b"cgi page", get("app"))
        self.assertIn(b"cgi page", get("app/any.thing"))

    def test_client_that_stops_reading_ends_the_program_with_130(self):
        pid_file = os.path.join(Site.probes, "flood.pid")
        if os.path.exists(pid_file):
            os.remove(pid_file)
        s = socket.create_connection(("127.0.0.1", Site.http_port), timeout=10)
        s.sendall(b"GET /run.cgi?flood HTTP/1.0\r\n\r\n")
        s.recv(100)
        for _ in range(100):
            if os.path.exists(pid_file) and os.path.getsize(pid_file) > 0:
                break
            time.sleep(0.1)
        pid = int(open(pid_file).read())
        waiter = subprocess.Popen([Run.args.wine_run, os.path.join(Site.probes, "httpsrv_wait_exit.exe"), str(pid)],
                                  stdout=subprocess.PIPE, env=dict(os.environ, WINEPREFIX=Run.args.prefix))
        time.sleep(1)
        s.close()
        out, _ = waiter.communicate(timeout=60)
        self.assertEqual(b"130", out.strip())


class MisbehavingCgi(unittest.TestCase):
    """One row per program: what its client gets, and how the program ends."""

    def wait_exit(self, pid):
        return subprocess.Popen([Run.args.wine_run, os.path.join(Site.probes, "httpsrv_wait_exit.exe"), str(pid)],
                                stdout=subprocess.PIPE, env=dict(os.environ, WINEPREFIX=Run.args.prefix))

    def start(self, mode):
        """A misbehaving run under way: its socket and its process id."""
        tag = "e2e-" + mode
        for suffix in (".pid", ".go"):
            if os.path.exists(os.path.join(Site.probes, tag + suffix)):
                os.remove(os.path.join(Site.probes, tag + suffix))
        write(os.path.join(Site.probes, tag + ".go"), "go")
        s = socket.create_connection(("127.0.0.1", Site.http_port), timeout=30)
        s.sendall(("GET /run.cgi?misbehave=%s,%s HTTP/1.0\r\n\r\n" % (mode, tag)).encode())
        pid_file = os.path.join(Site.probes, tag + ".pid")
        deadline = time.time() + 10
        while not (os.path.exists(pid_file) and os.path.getsize(pid_file) > 0) and time.time() < deadline:
            time.sleep(0.1)
        with open(pid_file) as f:
            return s, int(f.read())

    def test_a_program_whose_client_left_is_ended_with_130(self):
        s, pid = self.start("hang")
        waiter = self.wait_exit(pid)
        s.close()
        out, _ = waiter.communicate(timeout=90)
        self.assertEqual(b"130", out.strip())

    def test_a_header_without_end_gives_the_error_page_and_ends_the_program(self):
        s, pid = self.start("bighead")
        waiter = self.wait_exit(pid)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
        self.assertIn(ERROR_PAGE.encode("cp1252"), got)
        self.assertNotIn(b"X-Pad", got)
        out, _ = waiter.communicate(timeout=90)
        self.assertEqual(b"130", out.strip())

    def test_no_header_gives_the_error_page(self):
        for query in ("nothing", "bodyonly"):
            r = get("run.cgi?" + query)
            self.assertIn(ERROR_PAGE.encode("cp1252"), r, query)
            self.assertNotIn(b"just a body", r)
        self.assertEqual(b"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", get("run.cgi?locationonly"))


class FastCgi(unittest.TestCase):
    def test_chunked_keep_alive_and_plain(self):
        with socket.create_connection(("127.0.0.1", Site.http_port), timeout=15) as s:
            s.sendall(b"GET /fast.fcgi?hello HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
            expected = (b"HTTP/1.1 200 Ok\r\nConnection: Keep-alive\r\nTransfer-Encoding: chunked\r\n"
                        b"Content-type: text/plain\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
            got = b""
            while len(got) < len(expected):
                got += s.recv(4096)
            self.assertEqual(expected, got)
            # Pipelined while the program works: the second request is kept and answered.
            s.sendall(b"GET /fast.fcgi?slow HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
            time.sleep(0.5)
            s.sendall(b"GET /b.txt HTTP/1.0\r\n\r\n")
            got = b""
            while not got.endswith(b"at root"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
            self.assertIn(b"Transfer-Encoding: chunked\r\n", got)
            self.assertIn(b"0\r\n\r\nHTTP/1.0 200 Request follows", got)
            self.assertTrue(got.endswith(b"at root"), got)
        r = get("fast.fcgi?hello")
        self.assertEqual(b"HTTP/1.0 200 Ok\r\nConnection: Close\r\nContent-type: text/plain\r\n\r\nhello", r)

    def test_status_stderr_and_unended_header(self):
        self.assertEqual("HTTP/1.0 404 Not Found", status_of(get("fast.fcgi?status")))
        self.assertTrue(get("fast.fcgi?stderr").endswith(b"from stderr"))
        r = get("fast.fcgi?noend")
        self.assertIn(ERROR_PAGE.encode("cp1252"), r)
        self.assertNotIn(b"X-Never", r)

    def test_stdin_records_and_large_params(self):
        info = body_of(get("fast.fcgi")).decode()
        self.assertIn("stdin=0 stdinrecords=1 emptystdin=1", info)
        info = body_of(get("fast.fcgi", method="POST", headers="Content-Length: 0\r\n")).decode()
        self.assertIn("stdin=0 stdinrecords=1 emptystdin=1", info)
        body = b"b" * 40000
        info = body_of(get("fast.fcgi", method="POST", headers="Content-Length: %d\r\n" % len(body), body=body)).decode()
        # Pieces as read from the client, then the empty record.
        m = re.search(r"stdin=40000 stdinrecords=(\d+) emptystdin=1", info)
        self.assertIsNotNone(m, info)
        self.assertGreater(int(m.group(1)), 2)
        # Over 64 KB of parameters (values are cut at 1,022 bytes, so 70 headers of 1,000).
        headers = "".join("X-Big-%02d: %s\r\n" % (i, "v" * 1000) for i in range(70))
        r = get("fast.fcgi?param=HTTP_X_BIG_69", headers=headers)
        self.assertEqual(b"1000", body_of(r))
        info = body_of(get("fast.fcgi", headers=headers)).decode()
        self.assertGreater(int(re.search(r"params=(\d+)", info).group(1)), 70000, info)

    def test_pool_limit_and_dead_instances(self):
        results = []

        def slow():
            results.append(body_of(get("fast.fcgi?slow")))

        threads = [threading.Thread(target=slow) for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(3, len(results))
        pids = {re.search(rb"pid=(\d+)", get("fast.fcgi")).group(1) for _ in range(4)}
        self.assertLessEqual(len(pids), 2)
        # A program that ends is replaced.
        get("fast.fcgi?exit")
        time.sleep(0.5)
        for _ in range(3):
            self.assertIn(b"pid=", get("fast.fcgi"))


class Isapi(unittest.TestCase):
    def test_control_block_and_variables(self):
        r = body_of(get("ext.isa")).decode()
        self.assertIn("versions=1", r)
        m = re.search(r"cbSize=(\d+) expected=(\d+)", r)
        self.assertEqual(m.group(1), m.group(2))
        self.assertIn("APPL_PHYSICAL_PATH=%s\\\n" % win(Site.probes), r)
        self.assertIn("APPL_MD_PATH=%s\n" % win(Site.probes), r)
        self.assertIn("SCRIPT_NAME=/ext.isa", r)

    def test_callbacks(self):
        self.assertIn(b"finished later", get("ext.isa?pending"))
        self.assertIn(b"async=refused", get("ext.isa?async"))
        r = body_of(get("ext.isa?short")).decode()
        m = re.search(r"short=0 error=122 size=(\d+) length=(\d+) empty=0 error=232 size=0", r)
        self.assertIsNotNone(m, r)
        self.assertEqual(int(m.group(1)), int(m.group(2)) + 1)
        self.assertIn(b"ALL_HTTP=HTTP_X_ONE:1\r\n", get("ext.isa?allhttp", headers="X-One: 1\r\n"))
        self.assertEqual(b"HTTP/1.0 302 Moved\r\nLocation: /moved.htm\r\n\r\n", get("ext.isa?redirect"))
        self.assertEqual(b"HTTP/1.0 302 Moved\r\nLocation: /sent.htm\r\n\r\n", get("ext.isa?sendurl"))
        self.assertEqual(b"HTTP/1.0 201 Created\r\nX-Ex: 1\r\n\r\nex", get("ext.isa?headerex"))
        r = body_of(get("ext.isa?mapex")).decode()
        self.assertIn("root=%s flags=517 path=1 url=%d" % (win(Site.root), len(win(Site.root))), r)
        self.assertIn("self=%s flags=517" % win(os.path.join(Site.root, "ext.isa")), r)
        r = get("ext.isa?read", method="POST", headers="Content-Length: 7\r\n", body=b"payload")
        self.assertTrue(r.endswith(b"total=7 read=7:payload"), r)

    def test_faults_and_errors(self):
        r = get("ext.isa?fault")
        self.assertIn("Exception: ao executar módulo ISAPI".encode("cp1252"), r)
        self.assertIn(ERROR_PAGE.encode("cp1252"), get("ext.isa?error"))
        self.assertIn(b"versions=1", get("ext.isa"))   # still loaded once


class Admin(unittest.TestCase):
    def test_password_change(self):
        path = "x.%s/setpass?" % KEY
        r = get(path + "username=maria&oldpass=pw-maria&newpass1=a&newpass2=b")
        self.assertIn(b"Location: badpassword.php", r)
        start = time.time()
        r = get(path + "username=maria&oldpass=wrong&newpass1=a&newpass2=a")
        self.assertIn(b"Location: badlogin.php", r)
        self.assertGreater(time.time() - start, 1.9)
        r = get(path + "username=&oldpass=&newpass1=a&newpass2=a")
        self.assertIn(b"Location: badlogin.php", r)
        r = get(path + "username=maria&oldpass=pw-maria&newpass1=novo%2Bpw&newpass2=novo%2Bpw")
        self.assertEqual(b"HTTP/1.0 302 Request follows\r\nPragma: no-cache\r\nCache-control: no-cache\r\n"
                         b"Location: ok.php\r\n\r\n", r)
        with ControlClient(Run.port) as c:
            c.login("maria", "novo+pw")
        r = get(path + "username=maria&oldpass=novo%2Bpw&newpass1=pw-maria&newpass2=pw-maria")
        self.assertIn(b"Location: ok.php", r)
        self.assertIn(b"Request desconhecido", get(path + "username=maria"))

    def test_log_reader(self):
        with ControlClient(Run.port) as c:
            token = c.login(*ADMIN)
        start = time.time()
        r = get("readlog.%s?token=bad" % KEY)
        self.assertTrue(r.endswith(b"Content-length: 19\r\n\r\nREADLOG BAD_TOKEN\r\n"), r)
        self.assertGreater(time.time() - start, 0.9)
        r = get("readlog.%s?token=%s&last_id=-5" % (KEY, token))
        self.assertIn(b"\r\n\r\nREADLOG OK\r\n" + token.encode() + b"\r\n", r)
        last = int(body_of(r).split(b"\r\n")[2])
        start = time.time()
        r = get("readlog.%s?token=%s&last_id=%d" % (KEY, token, last))
        self.assertGreater(time.time() - start, 4.5)
        self.assertTrue(body_of(r).startswith(b"READLOG OK\r\n"), r)
        self.assertIn("parâmetros obrigatório token faltando.".encode("cp1252"), get("readlog.%s?x=1" % KEY))


class Browser(unittest.TestCase):
    def chromium(self, url, *extra):
        profile = tempfile.mkdtemp(prefix="chromium-")
        try:
            return subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + profile] + list(extra) + [url],
                                  capture_output=True, timeout=90)
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    def test_pages_in_a_browser(self):
        base = "http://127.0.0.1:%d/" % Site.http_port
        self.assertIn(b'<p id="t">pagina</p>', self.chromium(base + "page.HTML", "--dump-dom").stdout)
        dom = self.chromium(base + "docs/", "--dump-dom").stdout
        self.assertIn("Conteúdo da Pasta docs/".encode("utf-8"), dom)
        self.assertIn(b'<a href="plain.txt">plain.txt</a>', dom)
        self.assertIn(b"nada aqui", self.chromium(base + "missing.htm", "--dump-dom").stdout)
        shots = os.path.join(Run.args.workdir, "..", "..", "..", "..", "screenshots")
        os.makedirs(shots, exist_ok=True)
        shot = os.path.abspath(os.path.join(shots, "httpsrv_directory_page.png"))
        self.chromium(base + "docs/", "--screenshot=" + shot, "--window-size=900,400")
        self.assertTrue(os.path.exists(shot) and os.path.getsize(shot) > 1000)


def main():
    Run.args, rest = parse_arguments()
    Site.probes = os.environ["HTTPSRV_PROBES"]
    seed_user_base(Run.args.wine_run, Run.args.seed, Run.args.prefix)
    Run.port = free_port()
    Site.http_port = free_port()
    Site.data = os.path.join(Run.args.workdir, "data")
    Site.root = build_site(Run.args.workdir)
    os.environ["CVLANG"] = "pt"
    os.environ["PHPRC"] = "C:\\php"
    Run.service = ConsoleService(Run.args.wine_run, Run.args.tunnelsvc, Run.args.prefix, Run.args.workdir,
                                 arguments=("proxy", str(Run.port)))
    try:
        Run.service.wait_listening(Run.port)
        with ControlClient(Run.port) as c:
            c.login(*ADMIN)
            Site.instance = create_instance(c, Run.args.workdir)
        Run.service.wait_listening(Site.http_port, 30)
        result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        Run.service.stop()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
