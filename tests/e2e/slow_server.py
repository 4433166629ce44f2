# SPDX-License-Identifier: MIT
"""A live feed server of a test's own, on loopback: one viewer, chunks at the test's pace."""
import socket
import threading


class SlowServer:
    """Accepts one viewer and sends it `chunks` (text or bytes), waiting `gaps` seconds before
    each (one number for all, or one per chunk); then closes the connection when `close_after`,
    otherwise stays silent."""

    def __init__(self, chunks, gaps, close_after=False):
        self.chunks = [c.encode() if isinstance(c, str) else c for c in chunks]
        self.gaps = gaps if isinstance(gaps, list) else [gaps] * len(chunks)
        self.close_after = close_after
        self.sent = 0  # chunks sent so far
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(20)
        self.port = self.listener.getsockname()[1]
        self.stop = threading.Event()
        self.connection = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            self.connection, _ = self.listener.accept()
            # Each chunk leaves as it is sent, not held back to join the next.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            return
        for chunk, gap in zip(self.chunks, self.gaps):
            if self.stop.wait(gap):
                return
            self.connection.sendall(chunk)
            self.sent += 1
        if self.close_after:
            self.connection.close()

    def close(self):
        self.stop.set()
        self.thread.join(timeout=10)
        if self.connection:
            self.connection.close()
        self.listener.close()
