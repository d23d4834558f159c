"""The test's web page for Chromium, and a relay between it and the test.

Serves live_page.html on a free loopback port and prints "PORT <n>". The page opens its
web-socket session to Sentamo and logs in itself; then it fetches what to send from /next, which hands out the
lines the test writes to this program's standard input, one JSON request (or CLOSE) each, and
posts everything it receives, and its session's opening and closing, to /log, printed here as
"MSG <text>" lines.
"""
import http.server
import os
import queue
import sys
import threading

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "live_page.html")
commands = queue.Queue()
print_lock = threading.Lock()


class Relay(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.split("?")[0] == "/":
            with open(PAGE, "rb") as page:
                self.answer(200, page.read(), "text/html; charset=utf-8")
        elif self.path == "/next":
            try:
                command = commands.get(timeout=10)
            except queue.Empty:
                self.answer(204, b"", "text/plain")
                return
            self.answer(200, command.encode("utf-8"), "text/plain; charset=utf-8")
        else:
            self.answer(404, b"", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        text = self.rfile.read(length).decode("utf-8", "replace").strip()
        with print_lock:
            print("MSG " + text.replace("\n", " "), flush=True)
        self.answer(200, b"", "text/plain")

    def answer(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def read_commands():
    for line in sys.stdin:
        if line.strip():
            commands.put(line.strip())


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Relay)
    threading.Thread(target=read_commands, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
