#!/usr/bin/python3
# A stand-in for the local engine servers: checks its command line, logs it, answers the health
# path and chat requests. STANDIN_MODE picks a fault: "exit" (leave at once), "never" (never
# ready), "error" (chat answers 500). STANDIN_NOT_READY=N answers 503 to the first N probes;
# STANDIN_READY_FILE=F answers 503 until the file F exists.
# A chat answers "訳:" and the last message's text, with blanks around it, on kept-alive
# connections; its log line names the connection. STANDIN_CHAT_FAULTS is a comma list, one
# entry per chat request in arrival order: "ok", "drop" (close without an answer), "500",
# "text" (a body that isn't JSON), "null" (content null), "empty" (content ""), "exit" (answer,
# then leave), "deep" (arrays nested 1,000,000 deep), "long" (a 500 whose message is 1 MB),
# "open" (a string of 1 MB that never ends), "twice" (an object naming a member of 5 MB twice).
# STANDIN_ANSWER_PREFIX replaces "訳:" before the text.
# STANDIN_HOLD=DIR holds chat request k until DIR/release-k exists, after writing
# DIR/held-k.
# The speech server also serves its realtime websocket: it logs the handshake and every message
# the client sends, and plays STANDIN_SPEECH_SCRIPT (a JSON list of steps) on each connection:
# "hang" (never answer the handshake), "audio" (wait for a binary message with a non-zero byte),
# "messages:N" (wait until N client messages came), "text:T" (send T), "long:N" (send a text
# of N bytes), "close" (send Close),
# "drop" (cut the connection), "sleep:MS". A list of such lists gives the k-th websocket
# connection the k-th script (the last one repeats). Without it, speech is answered with a delta
# and a completed message.
import base64
import hashlib
import http.server
import json
import os
import socket
import struct
import sys
import threading
import time

TRANSLATION = ["-m", None, "--jinja", "--chat-template-file", None, "--host", "127.0.0.1",
               "--port", None, "-c", "4096", "-np", "1", "--no-ui"]
SPEECH = ["serve", "--asr-model", None, "--port", None, "--no-ui", "--endpointing",
          "--stop-history-eou-ms", "600", "--asr.batching.enabled=false", "--gpu", "-1"]


def argv_fault(args):
    speech = args[:1] == ["serve"]
    shape = SPEECH if speech else TRANSLATION
    extra = args[len(shape):]
    if len(args) < len(shape) or any(w is not None and w != a for w, a in zip(shape, args)):
        return "unexpected arguments"
    if extra not in ([], ["-ngl", "99"]) or (speech and extra):
        return "unexpected extra arguments"
    return None


args = sys.argv[1:]
print("standin start: %d arguments: %s" % (len(args), " ".join(args)), flush=True)
fault = argv_fault(args)
if fault:
    print("standin: " + fault, file=sys.stderr, flush=True)
    sys.exit(2)
mode = os.environ.get("STANDIN_MODE", "")
if mode == "exit":
    print("standin: leaving at once", file=sys.stderr, flush=True)
    sys.exit(1)
port = int(args[args.index("--port") + 1])
health = "/ready" if args[0] == "serve" else "/health"
state = {"not_ready": int(os.environ.get("STANDIN_NOT_READY", "0")), "connections": 0,
         "chats": 0, "sockets": 0}
ready_file = os.environ.get("STANDIN_READY_FILE", "")
hold = os.environ.get("STANDIN_HOLD", "")
faults = [f for f in os.environ.get("STANDIN_CHAT_FAULTS", "").split(",") if f]
ANSWER_PREFIX = os.environ.get("STANDIN_ANSWER_PREFIX", "訳:")
lock = threading.Lock()


def next_number(key):
    with lock:
        state[key] += 1
        return state[key]


WS_PATH = "/v1/audio/transcriptions/realtime"
WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
DEFAULT_SPEECH_SCRIPT = [
    "audio",
    "text:" + json.dumps({"type": "conversation.item.input_audio_transcription.delta",
                          "delta": "Good morning everyone."}),
    "text:" + json.dumps({"type": "conversation.item.input_audio_transcription.completed"})]


def speech_script(number):
    text = os.environ.get("STANDIN_SPEECH_SCRIPT", "")
    script = json.loads(text) if text else None
    if script and isinstance(script[0], list):
        script = script[min(number, len(script)) - 1]
    return script or DEFAULT_SPEECH_SCRIPT


class Realtime:
    """One websocket connection: a reader thread logs what the client sends, the handler plays
    the script."""

    def __init__(self, handler):
        self.sock = handler.connection
        self.rfile = handler.rfile
        self.write_lock = threading.Lock()
        self.changed = threading.Condition()
        self.messages = 0
        self.audio = False
        self.ended = False
        self.closing = False

    def send_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack("!H", n)
        else:
            head += bytes([127]) + struct.pack("!Q", n)
        with self.write_lock:
            try:
                self.sock.sendall(head + payload)
            except OSError:
                pass

    def read_exact(self, n):
        data = self.rfile.read(n)
        if data is None or len(data) < n:
            raise EOFError()
        return data

    def read_frame(self):
        b0, b1 = self.read_exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self.read_exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self.read_exact(8))[0]
        mask = self.read_exact(4) if b1 & 0x80 else b"\0\0\0\0"
        data = self.read_exact(n)
        data = bytes(c ^ mask[i % 4] for i, c in enumerate(data))
        return b0 & 0x80, b0 & 0x0F, bool(b1 & 0x80), data

    def note(self, audio=False):
        with self.changed:
            self.messages += 1
            self.audio = self.audio or audio
            self.changed.notify_all()

    def read_loop(self):
        opcode, message = 0, b""
        try:
            while True:
                fin, op, masked, data = self.read_frame()
                if not masked:
                    log("standin ws unmasked frame")
                if op == 8:
                    code = str(struct.unpack("!H", data[:2])[0]) if len(data) >= 2 else ""
                    log("standin ws close: %s" % code)
                    if not self.closing:
                        self.send_frame(8, data[:2])
                    break
                if op == 9:
                    self.send_frame(10, data)
                    continue
                if op == 10:
                    continue
                if op != 0:
                    opcode, message = op, b""
                message += data
                if not fin:
                    continue
                if opcode == 1:
                    log("standin ws text: " + message.decode("utf-8", "replace"))
                    self.note()
                else:
                    log("standin ws binary %d bytes, %d non-zero: %s" % (
                        len(message), sum(1 for c in message if c), message[:256].hex()))
                    self.note(any(message))
        except (EOFError, OSError, ValueError):
            log("standin ws connection ended")
        with self.changed:
            self.ended = True
            self.changed.notify_all()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def wait(self, test):
        with self.changed:
            self.changed.wait_for(lambda: test() or self.ended)

    def play(self, steps):
        for step in steps:
            kind, _, arg = step.partition(":")
            if kind == "audio":
                self.wait(lambda: self.audio)
            elif kind == "messages":
                self.wait(lambda: self.messages >= int(arg))
            elif kind == "text":
                self.send_frame(1, arg.encode())
                log("standin ws sent: " + arg)
            elif kind == "long":
                self.send_frame(1, b"a" * int(arg))
            elif kind == "close":
                self.closing = True
                self.send_frame(8, struct.pack("!H", 1000))
            elif kind == "drop":
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            elif kind == "sleep":
                time.sleep(int(arg) / 1000)


def log(line):
    # One write a line: stdout and stderr share the log, and a traceback from another request's
    # thread must not land between a line and its newline.
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def hold_chat(number):
    if not hold:
        return
    open(os.path.join(hold, "held-%d" % number), "w").close()
    while not os.path.exists(os.path.join(hold, "release-%d" % number)):
        time.sleep(0.01)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes: without this, the body waits for the
    # client's delayed ACK on a kept-alive connection.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.connection_number = next_number("connections")

    def answer(self, status, body):
        data = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def realtime(self):
        log("standin ws handshake: %s" % self.requestline)
        for name, value in self.headers.items():
            log("standin ws header: %s: %s" % (name, value))
        steps = speech_script(next_number("sockets"))
        if steps[:1] == ["hang"]:
            while self.rfile.read(1):
                pass
            return
        accept = base64.b64encode(hashlib.sha1(
            (self.headers.get("Sec-WebSocket-Key", "") + WS_GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        ws = Realtime(self)
        reader = threading.Thread(target=ws.read_loop, daemon=True)
        reader.start()
        ws.play(steps)
        reader.join()

    def do_GET(self):
        if health == "/ready" and self.path == WS_PATH:
            return self.realtime()
        if self.path != health:
            return self.answer(404, {"error": {"code": 404, "message": "File Not Found",
                                               "type": "not_found_error"}})
        log("standin probe user-agent=%s" % self.headers.get("User-Agent"))
        if mode == "never" or state["not_ready"] > 0 or (ready_file and
                                                         not os.path.exists(ready_file)):
            state["not_ready"] -= 1
            return self.answer(503, {"error": {"code": 503, "message": "Loading model",
                                               "type": "unavailable_error"}})
        self.answer(200, {"status": "ok"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        number = next_number("chats")
        log("standin chat on connection %d: %s" % (self.connection_number,
                                                    body.decode("utf-8", "replace")))
        hold_chat(number)
        fault = faults[number - 1] if number <= len(faults) else "ok"
        if mode == "error" or fault == "500":
            return self.answer(500, {"error": {"code": 500, "message": "standin failure",
                                               "type": "server_error"}})
        if fault == "drop":
            self.close_connection = True
            return
        if fault == "text":
            return self.answer(200, b"standin: not json")
        if fault == "deep":
            return self.answer(200, b"[" * 1000000 + b"]" * 1000000)
        if fault == "long":
            return self.answer(500, {"error": {"code": 500, "message": "x" * 1000000}})
        if fault == "open":
            return self.answer(200, b'"' + b"a" * 1000000)
        if fault == "twice":
            name = b'"' + b"n" * 5000000 + b'"'
            return self.answer(200, b"{" + name + b":1," + name + b":2}")
        try:
            request = json.loads(body)
            last = request["messages"][-1]["content"]
        except (ValueError, KeyError, IndexError, TypeError) as e:
            return self.answer(400, {"error": {"code": 400, "message": str(e),
                                               "type": "invalid_request_error"}})
        content = {"null": None, "empty": ""}.get(fault, "  %s%s\n" % (ANSWER_PREFIX, last))
        self.answer(200, {"choices": [{"message": {"role": "assistant", "content": content}}]})
        if fault == "exit":
            log("standin: leaving after a chat")
            os._exit(0)

    def log_message(self, *unused):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
