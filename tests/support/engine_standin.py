#!/usr/bin/python3
# A stand-in for the local engine servers: checks its command line, logs it, answers the health
# path and chat requests. STANDIN_MODE picks a fault: "exit" (leave at once), "never" (never
# ready), "error" (chat answers 500). STANDIN_NOT_READY=N answers 503 to the first N probes.
import http.server
import json
import os
import sys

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
state = {"not_ready": int(os.environ.get("STANDIN_NOT_READY", "0")), "connections": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        state["connections"] += 1
        if self.path != health:
            return self.answer(404, {"error": {"code": 404, "message": "File Not Found",
                                               "type": "not_found_error"}})
        print("standin probe user-agent=%s" % self.headers.get("User-Agent"), flush=True)
        if mode == "never" or state["not_ready"] > 0:
            state["not_ready"] -= 1
            return self.answer(503, {"error": {"code": 503, "message": "Loading model",
                                               "type": "unavailable_error"}})
        self.answer(200, {"status": "ok"})

    def do_POST(self):
        state["connections"] += 1
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("standin chat: " + body.decode("utf-8", "replace"), flush=True)
        if mode == "error":
            return self.answer(500, {"error": {"code": 500, "message": "standin failure",
                                               "type": "server_error"}})
        try:
            json.loads(body)
        except ValueError as e:
            return self.answer(400, {"error": {"code": 400, "message": str(e),
                                               "type": "invalid_request_error"}})
        self.answer(200, {"choices": [{"message": {"role": "assistant", "content": "ok"}}]})

    def log_message(self, *unused):
        pass


http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
