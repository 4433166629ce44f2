# SPDX-License-Identifier: MIT
"""The real viewer in a real X window, driven as a person drives it, against the simulator."""
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import ViewerTest, Window, wait_for  # noqa: E402

SIM = os.environ.get("VENDRIK_SIM", "build/tools/vendrik-sim")

# Centres of the controls, in window coordinates.
PORT_BOX = (290, 19)
HOST_BOX = (176, 19)
START = (408, 19)
CHOOSE = (704, 19)
PLAY = (756, 19)
FILE_NAME_BOX = (300, 358)  # in the file dialog
WHITE = (255, 255, 255)


def pixel_of(world):
    return int(400 + 10 * world)


def log_text(frames, x, y, red_reduction, green_reduction):
    """One robot standing at (x, y): one record per frame."""
    rest = " ".join(["0"] * 18)
    return "".join(f"{frame} 0 {x} {y} 0 {red_reduction} {green_reduction} {rest}\n"
                   for frame in range(1, frames + 1))


class ViewerSession(ViewerTest):
    def setUp(self):
        super().setUp()
        self.viewer, self.window, self.work, _ = self.start_viewer(title="^Vendrik$")

    def start_sim(self, *args):
        sim = subprocess.Popen([os.path.abspath(SIM), "--port", "0", *args],
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (sim.send_signal(signal.SIGTERM), sim.wait(timeout=10)))
        line = sim.stderr.readline()
        match = re.search(r":(\d+)\s*$", line)
        self.assertIsNotNone(match, f"no port in the simulator's first line: {line!r}")
        return int(match.group(1))

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def type_into(self, box, text):
        self.window.focus()
        self.window.click(*box)
        self.window.key("ctrl+a")
        self.window.type(text)

    def robot_shown(self, x, y, colour):
        # Inside the circle, below the heading line (heading 0 points right from the centre).
        return lambda: self.window.screenshot().pixel(pixel_of(x) - 3, pixel_of(y) + 4) == colour

    def assert_white_except_near(self, image, x, y):
        cx, cy = pixel_of(x), pixel_of(y)
        for py in range(60, 640, 16):
            for px in range(16, 992, 16):
                if abs(px - cx) > 14 or abs(py - cy) > 14:
                    self.assertEqual(image.pixel(px, py), WHITE, f"pixel ({px}, {py})")

    def close_and_wait(self, timeout):
        self.window.close()
        return self.viewer.wait(timeout=timeout)

    def test_live_feed_draws_records_where_they_say_and_records_the_stream(self):
        # Red 192 - 182 = 10, green 192 - 92 = 100, blue 255, standing at world (5, 5).
        log = self.write("still.log", log_text(3, 5, 5, 182, 92))
        port = self.start_sim("--log", log, "--fps", "50")
        self.type_into(HOST_BOX, "127.0.0.1")
        self.type_into(PORT_BOX, str(port))
        self.window.click(*START)

        wait_for(self.robot_shown(5, 5, (10, 100, 255)), 20, "the robot in its colour at (5, 5)")
        self.assert_white_except_near(self.window.screenshot(), 5, 5)

        code = self.close_and_wait(10)
        self.assertEqual(code, 0)
        with open(os.path.join(self.work, "data.txt"), "rb") as f:
            recording = f.read()
        self.assertTrue(recording.endswith(b"\n"), "the last line is complete")
        lines = recording.split(b"\n")[:-1]
        self.assertGreaterEqual(len(lines), 2)
        record = re.compile(rb"(-?[0-9.]+;){25}\$")
        for line in lines:
            # Each line is what waited after a cut: whole records, then perhaps a started one.
            rest = record.sub(b"", line)
            self.assertRegex(rest, rb"^[-0-9.;]*$", f"line {line[:80]!r}")

    def test_plays_a_log_chosen_in_the_file_dialog(self):
        # Red 192 - 32 = 160, green 192 - 132 = 60, blue 255, at world (-10, 3).
        log = self.write("walk.log", log_text(8, -10, 3, 32, 132))
        self.window.click(*CHOOSE)
        dialog = Window(self.xvfb, "^Open")
        # The dialog opens in the working folder, where the log is: its short name is typed, as
        # a long path typed key by key on a busy machine can reach the box garbled.
        dialog.answer(FILE_NAME_BOX, os.path.basename(log))
        self.window.focus()

        # A click within some milliseconds of the dialog's going can be lost in a sanitizer
        # build (never seen in the normal one): the title tells whether "play" took it.
        for _ in range(3):
            self.window.click(*PLAY)
            try:
                wait_for(lambda: re.search(r"playing|finished", self.window.title()), 2, "play")
                break
            except AssertionError:
                pass
        try:
            wait_for(self.robot_shown(-10, 3, (160, 60, 255)), 20, "the played robot at (-10, 3)")
        except AssertionError as error:
            raise AssertionError(f"{error}; the title says {self.window.title()!r}") from None
        self.assert_white_except_near(self.window.screenshot(), -10, 3)
        code = self.close_and_wait(10)
        self.assertEqual(code, 0)

    def test_closing_while_the_feed_waits_on_a_silent_server_ends_within_a_second(self):
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        self.type_into(HOST_BOX, "127.0.0.1")
        self.type_into(PORT_BOX, str(server.getsockname()[1]))
        self.window.click(*START)
        server.settimeout(20)
        connection, _ = server.accept()
        self.addCleanup(connection.close)

        # The feed's part is to let go of the silent connection at once; the process's teardown
        # after it (a sanitizer's leak check, a loaded machine) is not the feed's and is only
        # bounded.
        connection.settimeout(10)
        started = time.monotonic()
        self.window.close()
        self.assertEqual(connection.recv(1), b"", "the viewer closed the connection")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(self.viewer.wait(timeout=30), 0)
        with open(os.path.join(self.work, "data.txt"), "rb") as f:
            self.assertEqual(f.read(), b"", "nothing came, nothing was recorded")


if __name__ == "__main__":
    unittest.main()
