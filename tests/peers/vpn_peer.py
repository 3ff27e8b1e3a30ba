#!/usr/bin/env python3
"""A VPN server peer for the tunnel tests (standard library only).

Speaks the tunnel's frame protocol over TLS (or plain TCP with --plain): reassembles the
frames of the byte stream, answers the login and the IP configuration, echoes IP packets
and relays TCP streams to the destinations the client names (loopback in the tests).

What a connection does is chosen by the login name the client sends:
  any name, password "senha"  login accepted
  other password              103 then the close notice
  "motivo"                    with a wrong password: 103 carries a STRING_PARAM reason
  "semip"                     the IP configuration is refused (201 with a STRING_PARAM)
  "vanish"                    the peer drops the connection after 200,000 stream bytes
  "silent"                    never answers the login (keep-alive tests)
  "dribble"                   every byte the peer sends is a record of its own, and a frame
                              for a channel without handler comes before the 102
  "bench"                     no event line per packet (the benchmark's packet row)
  "loopback"                  the address lent is 127.77.0.x instead of 10.99.0.x: one that a
                              program under Wine can listen on (Wine refuses a TCP bind to an
                              address the machine lacks), for the client's local test server

A stream to port 9 (discard) ends in the peer itself: its data is counted and dropped, and
its STREAM_EOF is answered with STREAM_EOF. A stream to port 19 (source) ends in the peer
too: its first line holds a byte count n ("<n>\n"), and the peer answers with n bytes of
data and its STREAM_EOF. Echoed packets of one read go back together.

A connection whose first bytes are "RAWSINK <n>\n" is no tunnel: the peer reads and drops
n bytes, then answers "OK\n"; "RAWSOURCE <n>\n" makes it send n bytes and wait for the
close; "RAWECHO\n" makes it echo every byte until the close (the benchmark's raw TLS
references). "RAWWATCH <tag> <ms>\n" makes it write the event "<tag> WATCHING", read
nothing for <ms> milliseconds, then count the bytes up to the end and write "<tag> WATCHED
<n> end" for a clean end or "<tag> WATCHED <n> reset" for a reset (the tag leads those
lines in place of a port): how a connection ended, as a native program sees it (a program
under Wine sees a reset as a clean end).

Every event is appended as one line to the events file (--events), led by the client's
port number (so that tests running side by side find their own lines), e.g.
  "51234 LOGIN joana ok", "KEEPALIVE", "IPCFG 0 0.0.0.0", "PACKET 60", "STREAM_OPEN 3 127.0.0.1:5000".

Run as a daemon (--daemon) it writes its port to --port-file and its process id to
--pid-file, and serves until it is killed.
"""
import argparse
import os
import queue
import socket
import ssl
import struct
import sys
import threading
import time

PASSWORD = "senha"
SERVER_NET = "10.99.0.1"
SERVER_MASK = "255.255.255.0"
ROUTES = [("10.77.0.0", "255.255.0.0")]

CH_CONTROL, CH_PACKET, CH_STREAM_CTL, CH_STREAM_DATA = 0x0000, 0x1000, 0x2000, 0x3000
OP_OPEN, OP_CONNECT_FAILED, OP_EOF, OP_ABORT = 1, 3, 4, 5

_events_lock = threading.Lock()
_events_path = None
_address_lock = threading.Lock()
_next_host = [10]


def event(text):
    if not _events_path:
        return
    with _events_lock:
        with open(_events_path, "a", encoding="utf-8") as f:
            f.write(text + "\n")


# --- record text (the XML-like form the control frames carry) ---------------------------

def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def unescape(text):
    return (text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
            .replace("&apos;", "'").replace("&amp;", "&"))


def record_text(tag, fields):
    """fields: list of (element, name, value) with element string/integer/boolean/ip."""
    lines = ["<%s>" % tag]
    for element, name, value in fields:
        pad = "" if element in ("integer", "boolean") else " "
        lines.append('%s<%s name="%s">%s</%s>' % (pad, element, name, escape(str(value)), element))
    lines.append("</%s>" % tag)
    return "\r\n".join(lines) + "\r\n"


def parse_record(text):
    """The named values of a flat record text: {name: text}."""
    values = {}
    pos = 0
    while True:
        start = text.find(" name=\"", pos)
        if start < 0:
            return values
        end_name = text.find('"', start + 7)
        close = text.find(">", end_name)
        value_end = text.find("</", close)
        if end_name < 0 or close < 0 or value_end < 0:
            return values
        values[text[start + 7:end_name]] = unescape(text[close + 1:value_end])
        pos = value_end


# --- frames -----------------------------------------------------------------------------

class Reassembler:
    """Bytes in, (channel, body) out; a bad length raises ValueError."""

    def __init__(self):
        self.buffer = bytearray()

    def push(self, data):
        self.buffer += data
        frames = []
        while len(self.buffer) >= 4:
            word = self.buffer[2] | (self.buffer[3] << 8)
            length = word & 0x0FFF
            if length < 4 or length > 1600:
                raise ValueError("frame length %d" % length)
            if len(self.buffer) < length:
                break
            frames.append((word & 0xF000, bytes(self.buffer[4:length])))
            del self.buffer[:length]
        return frames


def frame(channel, body):
    return struct.pack("<HH", 0, channel | (len(body) + 4)) + body


def control(code, kind=0, text=None):
    body = struct.pack("<II", code, kind)
    if text is not None:
        body += text.encode("cp1252") + b"\0"
    return frame(CH_CONTROL, body)


def stream_control(stream_id, op, src=0, dst=0, sport=0, dport=0):
    return frame(CH_STREAM_CTL, struct.pack("<HHII", stream_id, op, src, dst) + struct.pack(">HH", sport, dport))


# --- one tunnel -------------------------------------------------------------------------

class Stream:
    def __init__(self, tunnel, stream_id):
        self.tunnel = tunnel
        self.id = stream_id
        self.sock = None
        self.outbox = queue.Queue()
        self.discard = False
        self.source = None   # port 19: the count line gathered so far, until it is whole

    def open(self, dst, dport):
        if dport == 9:
            self.discard = True
            return
        if dport == 19:
            self.source = b""
            return
        try:
            self.sock = socket.create_connection((dst, dport), timeout=10)
            self.sock.settimeout(None)
        except OSError:
            self.tunnel.event("STREAM_CONNECT_FAILED %d" % self.id)
            self.tunnel.send(stream_control(self.id, OP_CONNECT_FAILED))
            return
        threading.Thread(target=self.reader, daemon=True).start()
        threading.Thread(target=self.writer, daemon=True).start()

    def reader(self):
        while True:
            try:
                data = self.sock.recv(1500)
            except OSError:
                self.tunnel.send(stream_control(self.id, OP_ABORT))
                return
            if not data:
                self.tunnel.send(stream_control(self.id, OP_EOF))
                self.tunnel.event("STREAM_LOCAL_EOF %d" % self.id)
                return
            self.tunnel.send(frame(CH_STREAM_DATA, struct.pack("<H", self.id) + data))

    def take_source_line(self, data):
        """Gathers the count line; once whole, sends that many bytes and the STREAM_EOF."""
        if self.source is None or b"\n" in self.source:
            return
        self.source += data
        if b"\n" not in self.source:
            return
        total = int(self.source.split(b"\n", 1)[0])
        threading.Thread(target=self.send_source, args=(total,), daemon=True).start()

    def send_source(self, total):
        piece = 1500
        one = frame(CH_STREAM_DATA, struct.pack("<H", self.id) + b"s" * piece)
        block = one * 43
        left = total
        while left >= 43 * piece and not self.tunnel.closed:
            self.tunnel.send(block)
            left -= 43 * piece
        while left > 0 and not self.tunnel.closed:
            n = min(left, piece)
            self.tunnel.send(frame(CH_STREAM_DATA, struct.pack("<H", self.id) + b"s" * n))
            left -= n
        self.tunnel.send(stream_control(self.id, OP_EOF))

    def writer(self):
        while True:
            item = self.outbox.get()
            try:
                if item == "eof":
                    self.sock.shutdown(socket.SHUT_WR)
                    continue
                if item == "abort":
                    # The reader thread is still in recv on this socket: only a shutdown
                    # ends the connection under it.
                    self.sock.shutdown(socket.SHUT_RDWR)
                    self.sock.close()
                    return
                self.sock.sendall(item)
            except OSError:
                return


class Tunnel:
    def __init__(self, conn, address):
        self.conn = conn
        self.address = address
        self.send_lock = threading.Lock()
        self.user = ""
        self.streams = {}
        self.stream_bytes = 0
        self.closed = False
        self.echoes = []   # packet frames of the read in hand, echoed together

    def event(self, text):
        event("%d %s" % (self.address[1], text))

    def send(self, data):
        with self.send_lock:
            if self.closed:
                return
            try:
                if self.user == "dribble":
                    for i in range(len(data)):  # one byte per record
                        self.conn.sendall(data[i:i + 1])
                else:
                    self.conn.sendall(data)
            except OSError:
                self.closed = True

    def vanish(self):
        self.event("VANISH")
        self.closed = True
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def run(self):
        self.event("CONNECT %s" % self.address[0])
        reassembler = Reassembler()
        try:
            first = True
            while not self.closed:
                data = self.conn.recv(65536)
                if first and data.startswith(b"RAWSINK "):
                    self.raw_sink(data)
                    break
                if first and data.startswith(b"RAWSOURCE "):
                    self.raw_source(data)
                    break
                if first and data.startswith(b"RAWWATCH "):
                    self.raw_watch(data)
                    break
                if first and data.startswith(b"RAWECHO\n"):
                    self.raw_echo(data[len(b"RAWECHO\n"):])
                    break
                first = False
                if not data:
                    break
                for channel, body in reassembler.push(data):
                    self.on_frame(channel, body)
                if self.echoes:
                    self.send(b"".join(self.echoes))
                    self.echoes = []
        except (OSError, ValueError, ssl.SSLError) as e:
            self.event("ERROR %s" % e.__class__.__name__)
        self.event("DISCONNECT")
        self.closed = True
        try:
            self.conn.close()
        except OSError:
            pass

    def raw_watch(self, data):
        while b"\n" not in data:
            more = self.conn.recv(65536)
            if not more:
                break
            data += more
        line, _, rest = data.partition(b"\n")
        fields = line.split()
        tag, pause = fields[1].decode(), int(fields[2])
        event("%s WATCHING" % tag)
        time.sleep(pause / 1000.0)
        count = len(rest)
        how = "end"
        try:
            while True:
                more = self.conn.recv(65536)
                if not more:
                    break
                count += len(more)
        except ConnectionResetError:
            how = "reset"
        event("%s WATCHED %d %s" % (tag, count, how))

    def raw_sink(self, data):
        line, _, rest = data.partition(b"\n")
        left = int(line.split()[1]) - len(rest)
        while left > 0:
            chunk = self.conn.recv(min(left, 1 << 20))
            if not chunk:
                return
            left -= len(chunk)
        self.conn.sendall(b"OK\n")
        self.event("RAWSINK done")

    def raw_source(self, data):
        left = int(data.split(b"\n", 1)[0].split()[1])
        block = b"r" * 65536
        while left > 0:
            n = min(left, len(block))
            self.conn.sendall(block[:n])
            left -= n
        while self.conn.recv(65536):
            pass
        self.event("RAWSOURCE done")

    def raw_echo(self, data):
        while True:
            if data:
                self.conn.sendall(data)
            data = self.conn.recv(65536)
            if not data:
                break
        self.event("RAWECHO done")

    def on_frame(self, channel, body):
        if channel == CH_CONTROL:
            self.on_control(body)
        elif channel == CH_PACKET:
            if self.user != "bench":
                self.event("PACKET %d" % len(body))
            self.echoes.append(frame(CH_PACKET, body))
        elif channel == CH_STREAM_CTL:
            self.on_stream_control(body)
        elif channel == CH_STREAM_DATA:
            stream_id = struct.unpack("<H", body[:2])[0]
            stream = self.streams.get(stream_id)
            self.stream_bytes += len(body) - 2
            if stream and stream.sock:
                stream.outbox.put(body[2:])
            elif stream and stream.discard:
                pass
            elif stream and stream.source is not None:
                stream.take_source_line(body[2:])
            if self.user == "vanish" and self.stream_bytes >= 200000:
                self.vanish()
        else:
            self.event("CHANNEL %x" % channel)

    def on_control(self, body):
        if len(body) < 8:
            self.event("SHORT_CONTROL")
            return
        code, kind = struct.unpack("<II", body[:8])
        text = body[8:].split(b"\0", 1)[0].decode("cp1252", "replace")
        if code == 4:
            self.event("KEEPALIVE")
        elif code == 101:
            values = parse_record(text)
            self.user = values.get("LOGIN", "")
            if self.user == "silent":
                self.event("LOGIN silent ignored")
                return
            if values.get("PASSWORD") == PASSWORD:
                self.event("LOGIN %s ok" % self.user)
                if self.user == "dribble":
                    self.send(frame(0x5000, b"no handler for this channel"))
                self.send(control(102))
            else:
                self.event("LOGIN %s denied" % self.user)
                if self.user == "motivo":
                    self.send(control(103, 2, record_text("STRING_PARAM", [("string", "VALUE", "senha vencida")])))
                else:
                    self.send(control(103))
                self.send(control(0x80000002))
        elif code == 200:
            values = parse_record(text)
            self.event("IPCFG %s %s" % (values.get("GATEWAY", "?"), values.get("LOCAL_IP", "?")))
            if self.user == "semip":
                self.send(control(201, 2, record_text("STRING_PARAM", [
                    ("string", "VALUE", "Configuração inválida: sem endereço")])))
                return
            if values.get("GATEWAY") == "true":
                remote, mask = values.get("LOCAL_IP"), values.get("LOCAL_MASK")
            else:
                with _address_lock:
                    host = _next_host[0]
                    _next_host[0] = host + 1 if host < 250 else 10
                prefix = "127.77.0" if self.user == "loopback" else "10.99.0"
                remote, mask = "%s.%d" % (prefix, host), "255.255.255.255"
            answer = control(201, 4, record_text("VPN_IPCONF", [
                ("boolean", "GATEWAY", "true"), ("ip", "LOCAL_IP", SERVER_NET), ("ip", "LOCAL_MASK", SERVER_MASK),
                ("ip", "REMOTE_IP", remote), ("ip", "REMOTE_MASK", mask)]))
            for address, net_mask in ROUTES:
                answer += control(202, 5, record_text("NET_AND_MASK", [("ip", "ADDRESS", address),
                                                                       ("ip", "MASK", net_mask)]))
            self.send(answer)  # several frames in one record
        elif code == 0x80000002:
            self.event("CLOSE")
            self.closed = True
        elif code in (20, 21):
            self.event("REPORT %d %d" % (code, len(body) - 8))
        else:
            self.event("CONTROL %d" % code)

    def on_stream_control(self, body):
        if len(body) != 16:
            self.event("BAD_STREAM_CONTROL %d" % len(body))
            return
        stream_id, op, src, dst = struct.unpack("<HHII", body[:12])
        sport, dport = struct.unpack(">HH", body[12:16])
        stream = self.streams.get(stream_id)
        if op == OP_OPEN and stream is None:
            dst_text = socket.inet_ntoa(struct.pack("<I", dst))
            self.event("STREAM_OPEN %d %s:%d" % (stream_id, dst_text, dport))
            stream = Stream(self, stream_id)
            self.streams[stream_id] = stream
            stream.open(dst_text, dport)
        elif stream is not None and op == OP_EOF:
            self.event("STREAM_EOF %d" % stream_id)
            if stream.discard:
                self.send(stream_control(stream_id, OP_EOF))
            else:
                stream.outbox.put("eof")
        elif stream is not None and op in (OP_ABORT, OP_CONNECT_FAILED):
            self.event("STREAM_ABORT %d" % stream_id)
            stream.outbox.put("abort")
        else:
            self.event("STREAM_OP %d %d" % (stream_id, op))


def serve(listener, context):
    while True:
        conn, address = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def handle(c=conn, a=address):
            if context is not None:
                try:
                    c = context.wrap_socket(c, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    event("TLS_ERROR %s" % e.__class__.__name__)
                    c.close()
                    return
            Tunnel(c, a).run()

        threading.Thread(target=handle, daemon=True).start()


def main():
    global _events_path
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--cert", default=os.path.join(os.path.dirname(__file__), "certs", "server.pem"))
    parser.add_argument("--key", default=os.path.join(os.path.dirname(__file__), "certs", "server.key"))
    parser.add_argument("--events")
    parser.add_argument("--port-file")
    parser.add_argument("--pid-file")
    parser.add_argument("--daemon", action="store_true")
    args = parser.parse_args()
    _events_path = args.events
    context = None
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(50)
    port = listener.getsockname()[1]
    if args.daemon:
        if os.fork() > 0:
            os._exit(0)
        os.setsid()
        if os.fork() > 0:
            os._exit(0)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
    if args.pid_file:
        with open(args.pid_file, "w") as f:
            f.write(str(os.getpid()))
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    else:
        print(port, flush=True)
    serve(listener, context)


if __name__ == "__main__":
    sys.exit(main())
