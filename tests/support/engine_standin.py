#!/usr/bin/python3
# A stand-in for the local engine servers: checks its command line, logs it, answers the health
# path and chat requests. STANDIN_MODE picks a fault: "exit" (leave at once), "never" (never
# ready), "error" (chat answers 500). STANDIN_NOT_READY=N answers 503 to the first N probes;
# STANDIN_READY_FILE=F answers 503 until the file F exists.
# A chat answers "訳:" and the last message's text, with blanks around it, on kept-alive
# connections; its log line names the connection. STANDIN_CHAT_FAULTS is a comma list, one
# entry per chat request in arrival order: "ok", "drop" (close without an answer), "500",
# "text" (a body that isn't JSON), "null" (content null), "empty" (content ""), "exit" (answer,
# then leave). STANDIN_HOLD=DIR holds chat request k until DIR/release-k exists, after writing
# DIR/held-k.
import http.server
import json
import os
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
         "chats": 0}
ready_file = os.environ.get("STANDIN_READY_FILE", "")
hold = os.environ.get("STANDIN_HOLD", "")
faults = [f for f in os.environ.get("STANDIN_CHAT_FAULTS", "").split(",") if f]
lock = threading.Lock()


def next_number(key):
    with lock:
        state[key] += 1
        return state[key]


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

    def do_GET(self):
        if self.path != health:
            return self.answer(404, {"error": {"code": 404, "message": "File Not Found",
                                               "type": "not_found_error"}})
        print("standin probe user-agent=%s" % self.headers.get("User-Agent"), flush=True)
        if mode == "never" or state["not_ready"] > 0 or (ready_file and
                                                         not os.path.exists(ready_file)):
            state["not_ready"] -= 1
            return self.answer(503, {"error": {"code": 503, "message": "Loading model",
                                               "type": "unavailable_error"}})
        self.answer(200, {"status": "ok"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        number = next_number("chats")
        print("standin chat on connection %d: %s" % (self.connection_number,
                                                      body.decode("utf-8", "replace")), flush=True)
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
        try:
            request = json.loads(body)
            last = request["messages"][-1]["content"]
        except (ValueError, KeyError, IndexError, TypeError) as e:
            return self.answer(400, {"error": {"code": 400, "message": str(e),
                                               "type": "invalid_request_error"}})
        content = {"null": None, "empty": ""}.get(fault, "  訳:%s\n" % last)
        self.answer(200, {"choices": [{"message": {"role": "assistant", "content": content}}]})
        if fault == "exit":
            print("standin: leaving after a chat", flush=True)
            os._exit(0)

    def log_message(self, *unused):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
