"""A client of the control protocol for tests (standard library only).

Request: "WORD LEN XML_V1\r\n" and LEN bytes of body. Replies: "+OK LEN XML_V1\r\n" and
LEN bytes, or "-ERR text\r\n". Texts travel in Windows-1252.
"""
import re
import socket

ENCODING = "cp1252"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def record(tag, *fields):
    """Record text: fields are (kind, name, value) with kind string/integer/boolean/ip."""
    lines = ["<%s>" % tag]
    for kind, name, value in fields:
        if kind == "boolean":
            value = "true" if value else "false"
        lines.append(' <%s name="%s">%s</%s>' % (kind, name, escape(str(value)), kind))
    lines.append("</%s>" % tag)
    return ("\r\n".join(lines) + "\r\n").encode(ENCODING)


def string_param(value):
    return record("STRING_PARAM", ("string", "VALUE", value))


def login_record(login, password):
    return record("LOGIN", ("string", "LOGIN", login), ("string", "PASSWORD", password))


def field(body, name):
    """The text of the first element named `name` in a reply body, or None."""
    m = re.search(r'name="%s">([^<]*)<' % re.escape(name), body)
    return m.group(1) if m else None


class Reply:
    def __init__(self, ok, text, raw):
        self.ok = ok          # True for +OK
        self.text = text      # body (+OK) or error text (-ERR)
        self.raw = raw        # the reply bytes as received

    def __repr__(self):
        return "Reply(%s, %r)" % ("+OK" if self.ok else "-ERR", self.text)


class ProtocolError(Exception):
    pass


class ControlClient:
    def __init__(self, port, host="127.0.0.1", timeout=30.0, source=None):
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.pending = b""

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def _read_more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ProtocolError("connection closed")
        self.pending += chunk

    def read_line(self):
        while b"\r\n" not in self.pending:
            self._read_more()
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line + b"\r\n"

    def read_exact(self, n):
        while len(self.pending) < n:
            self._read_more()
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def read_reply(self):
        line = self.read_line()
        if line.startswith(b"+OK "):
            parts = line.split(b" ")
            if len(parts) != 3 or parts[2] != b"XML_V1\r\n":
                raise ProtocolError("bad success line %r" % line)
            body = self.read_exact(int(parts[1]))
            return Reply(True, body.decode(ENCODING), line + body)
        if line.startswith(b"-ERR "):
            return Reply(False, line[5:-2].decode(ENCODING), line)
        raise ProtocolError("bad reply line %r" % line)

    def request(self, word, body=b""):
        if isinstance(body, str):
            body = body.encode(ENCODING)
        self.send_raw(b"%s %d XML_V1\r\n" % (word.encode(ENCODING), len(body)) + body)
        return self.read_reply()

    def login(self, user, password):
        r = self.request("LOGIN", login_record(user, password))
        if not r.ok:
            raise ProtocolError("login refused: %s" % r.text)
        return field(r.text, "VALUE")

    def closed_by_peer(self, timeout=10.0):
        """True when the peer closes the connection (after any pending bytes)."""
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.pending += chunk
        except socket.timeout:
            return False
        except OSError:
            return True
