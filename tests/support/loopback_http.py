"""Plain HTTP on loopback for the scripts that drive the engine from outside: an origin that
answers every GET with a short text, and a client that sends one request through the proxy and
reads the answer until the connection closes. Nothing is logged; every wait is bounded."""

import http.server
import socket
import threading


class _Answer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = self.server.body_for(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Origin(http.server.ThreadingHTTPServer):
    """Serves on 127.0.0.1 at a free port (`port`) from a thread of its own until shutdown();
    `body_for(path)` gives the bytes each GET is answered with."""

    daemon_threads = True
    request_queue_size = 1024

    def __init__(self, body_for):
        super().__init__(("127.0.0.1", 0), _Answer)
        self.body_for = body_for
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


def send_through_proxy(proxy_port, request, timeout):
    """Sends `request` (bytes) to the proxy on 127.0.0.1 and returns every byte it answers
    until it closes the connection. Raises OSError on a refused connection or a timeout."""
    with socket.create_connection(("127.0.0.1", proxy_port), timeout=timeout) as connection:
        connection.sendall(request)
        reply = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return reply
            reply += chunk
