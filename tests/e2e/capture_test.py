# SPDX-License-Identifier: MIT
"""The real viewer under Xvfb capturing a session from a server of the test's own, and the
simulator replaying that capture to a second viewer: the same data.txt and the same drawing."""
import glob
import os
import random
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import ViewerTest, Window, wait_for  # noqa: E402
from slow_server import SlowServer  # noqa: E402

SIM = os.environ.get("VENDRIK_SIM", "build/tools/vendrik-sim")
DRAWING = (500, 300)  # a spot of the drawing: a click there changes nothing
FILE_NAME_BOX = (300, 358)  # in the save dialog
ENDED = "Vendrik — stopped: feed ended: the server closed the connection"


def read_capture(path):
    """The entries of a capture as (kind, microseconds, bytes); an entry cut short is left out."""
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n")
    assert header == b"vendrik-capture 1", header
    entries = []
    while rest:
        line, newline, after = rest.partition(b"\n")
        if not newline:
            break
        kind, at, length = line.split(b" ")
        length = int(length)
        if len(after) < length:
            break
        entries.append((kind.decode(), int(at), after[:length]))
        rest = after[length + 1:]
    return entries


def session():
    """Three robots over 40 steps as live records, a zero byte in the text after a last value."""
    text = b""
    for step in range(40):
        for robot in range(3):
            values = [robot, 60 * robot + 40, 200 - 5 * step, 90, -20 + step + 5 * robot,
                      -10 + robot * 8 + step % 7, step * 0.1] + [0] * 18
            text += b"".join(f"{v};".encode() for v in values)
            text += b"\0x$" if step == 17 and robot == 1 else b"$"
    return text


class CaptureAndReplay(ViewerTest):
    def start_server(self, chunks, gaps, close_after=True):
        server = SlowServer(chunks, gaps, close_after)
        self.addCleanup(server.close)
        return server

    def save_drawing(self, window, work):
        """Ctrl+S and the name the dialog offers: the saved picture's path."""
        window.focus(DRAWING)
        window.key("ctrl+s")
        dialog = Window(self.xvfb, "^Save")
        dialog.answer(FILE_NAME_BOX)
        return wait_for(lambda: glob.glob(os.path.join(work, "vendrik-*.png")), 30,
                        "the picture")[0]

    @staticmethod
    def pixels(picture):
        return subprocess.run(["convert", picture, "rgb:-"], capture_output=True,
                              check=True).stdout

    @staticmethod
    def read(work, name):
        with open(os.path.join(work, name), "rb") as f:
            return f.read()

    def capture_and_replay(self, chunks, gaps, pictures=False, wrapper=()):
        """A session of `chunks` after `gaps` captured by one viewer, then replayed by the simulator
        to another in a folder of its own: the capture's entries, each viewer's data.txt and,
        with `pictures`, each viewer's saved drawing. `wrapper` runs each program."""
        server = self.start_server(chunks, gaps)
        first, window, work, _ = self.start_viewer(
            "--host", "127.0.0.1", "--port", str(server.port), "--listen", "--memory",
            "--capture", "session.capture", wrapper=wrapper)
        wait_for(lambda: window.title() == ENDED, 60, "the session to end")
        drawings = [self.save_drawing(window, work)] if pictures else []
        window.key("ctrl+q")
        self.assertEqual(first.wait(timeout=10), 0)
        capture = read_capture(os.path.join(work, "session.capture"))
        self.assertEqual(capture[0], ("connect", capture[0][1], f"127.0.0.1:{server.port}".encode()))
        self.assertEqual({entry[0] for entry in capture[1:]}, {"chunk"})
        # A receive that found two chunks waiting holds both: the replay sends them as one.
        self.assertEqual(b"".join(entry[2] for entry in capture[1:]), b"".join(chunks))

        sim = subprocess.Popen([*wrapper, os.path.abspath(SIM), "--replay",
                                os.path.join(work, "session.capture"), "--port", "0"],
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (sim.send_signal(signal.SIGTERM), sim.wait(timeout=10),
                                 sim.stderr.close()))
        port = re.search(r":(\d+)\s*$", sim.stderr.readline()).group(1)
        second, window, again, _ = self.start_viewer(
            "--host", "127.0.0.1", "--port", port, "--listen", "--memory", wrapper=wrapper)
        wait_for(lambda: window.title() == ENDED, 60, "the replay to end")
        if pictures:
            drawings.append(self.save_drawing(window, again))
        window.key("ctrl+q")
        self.assertEqual(second.wait(timeout=10), 0)
        self.assertNotEqual(work, again)
        return capture, self.read(work, "data.txt"), self.read(again, "data.txt"), drawings

    def test_a_replayed_capture_gives_the_same_data_txt_and_the_same_drawing(self):
        # Uneven chunks, cut anywhere (records split), each 0.3 to 0.5 s after the one before.
        # Each chunk is captured when the viewer comes to read it and replayed then: a viewer
        # held up (the machine loaded many times over) takes a chunk late and the next on time,
        # so the capture holds them closer than they were sent, and a second delay in the
        # replay's viewer joins them in one receive. Gaps this wide keep both delays apart.
        rng = random.Random(18)
        text, chunks = session(), []
        while text:
            size = rng.choice([1, 7, 30, 61, 150, 333, 700, 1200])
            chunks.append(text[:size])
            text = text[size:]
        # The first once the viewer is surely waiting for it.
        gaps = [0.5] + [rng.uniform(0.3, 0.5) for _ in chunks[1:]]
        capture, recorded, replayed, pictures = self.capture_and_replay(chunks, gaps, pictures=True)
        self.assertGreater(len(capture), len(chunks) // 2)
        self.assertEqual(replayed, recorded)
        self.assertEqual(self.pixels(pictures[1]), self.pixels(pictures[0]))

    def test_chunks_30_ms_apart_from_the_first_on_are_replayed_into_the_same_data_txt(self):
        # The first chunk as soon as the connection stands, each next one 30 ms later: each
        # is received on its own, the first two included, when captured and when replayed.
        # The programs and the X server they wait on ahead of other work on the machine, where
        # that is allowed (elsewhere nice only warns): one loaded many times over keeps any
        # program from its socket for longer than that.
        try:
            os.setpriority(os.PRIO_PROCESS, self.xvfb.process.pid, -10)
        except PermissionError:
            pass
        text = session()
        chunks = [text[i:i + 211] for i in range(0, 211 * 16, 211)]
        capture, recorded, replayed, _ = self.capture_and_replay(
            chunks, [0] + [0.03] * 15, wrapper=["nice", "-n", "-10"])
        self.assertEqual([entry[2] for entry in capture[1:]], chunks)
        self.assertEqual(replayed, recorded)

    def test_the_viewer_plays_a_capture_into_the_live_run_s_data_txt(self):
        # Uneven chunks, cut anywhere, 20 to 50 ms apart, captured by one viewer; another, in a
        # folder of its own, plays the capture at ten times its pace with --record-data.
        rng = random.Random(23)
        text, chunks = session(), []
        while text:
            size = rng.choice([1, 7, 30, 61, 150, 333, 700])
            chunks.append(text[:size])
            text = text[size:]
        server = self.start_server(chunks, [0.5] + [rng.uniform(0.02, 0.05) for _ in chunks[1:]])
        live, window, work, _ = self.start_viewer(
            "--host", "127.0.0.1", "--port", str(server.port), "--listen",
            "--capture", "session.capture")
        wait_for(lambda: window.title() == ENDED, 60, "the session to end")
        window.key("ctrl+q")
        self.assertEqual(live.wait(timeout=10), 0)

        viewer, window, again, _ = self.start_viewer(
            "--record-data", "--interval", "4", os.path.join(work, "session.capture"))
        wait_for(lambda: "session.capture · finished" in window.title(), 60,
                 "the capture to play through")
        window.key("ctrl+q")
        self.assertEqual(viewer.wait(timeout=10), 0)
        self.assertNotEqual(work, again)
        self.assertEqual(self.read(again, "data.txt"), self.read(work, "data.txt"))

    def test_sigterm_during_a_slow_feed_leaves_every_received_chunk_in_the_capture(self):
        chunks = [session()[i * 97:(i + 1) * 97] for i in range(12)]
        server = self.start_server(chunks, 0.05, close_after=False)
        viewer, _, work, _ = self.start_viewer(
            "--host", "127.0.0.1", "--port", str(server.port), "--listen",
            "--capture", "session.capture")
        path = os.path.join(work, "session.capture")

        def captured():
            return b"".join(e[2] for e in read_capture(path) if e[0] == "chunk") \
                if os.path.exists(path) else b""
        # Each chunk is in the file once the feed waits for the next.
        wait_for(lambda: server.sent == len(chunks), 20, "every chunk sent")
        wait_for(lambda: captured() == b"".join(chunks), 5, "every chunk in the capture")
        viewer.send_signal(signal.SIGTERM)
        self.assertEqual(viewer.wait(timeout=10), 0)
        with open(path, "rb") as f:
            self.assertTrue(f.read().endswith(b"\n"), "the last entry is whole")
        self.assertEqual(captured(), b"".join(chunks))


if __name__ == "__main__":
    unittest.main()
