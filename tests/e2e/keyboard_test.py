# SPDX-License-Identifier: MIT
"""The real viewer under Xvfb driven from the keyboard, with its state read from the title and
from the status line as a screen reader reads it (run those inside `dbus-run-session`)."""
import base64
import glob
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from accessibility_test import ReadsAloud  # noqa: E402
from desktop import ViewerTest, Window, focused_window, read_offsets, wait_for  # noqa: E402

DRAWING = (500, 300)  # a spot of the drawing: a click there changes nothing
FILE_NAME_BOX = (300, 358)  # in the file dialogs


def log_text(frames):
    """A log of one record a frame, frames 1 to `frames`: a tick a frame."""
    return "".join(f"{frame} {frame} 0 0 0" + " 0" * 20 + "\n" for frame in range(1, frames + 1))


class KeyboardSession(ReadsAloud, ViewerTest):
    def start_viewer(self, *args, wrapper=()):
        viewer, window, self.work, _ = super().start_viewer(*args, wrapper=wrapper)
        # As a person does before typing: the keys go to the window once it is active, whenever
        # a slow start (a sanitizer build) gets it there.
        window.focus(DRAWING)
        return viewer, window

    @staticmethod
    def title(window):
        return window.title()

    def test_escape_stops_listening_and_the_next_start_connects_anew(self):
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))
        server.listen(2)
        server.settimeout(20)
        port = server.getsockname()[1]
        viewer, window = self.start_viewer("--host", "127.0.0.1", "--port", str(port), "--listen")
        first, _ = server.accept()
        self.addCleanup(first.close)
        wait_for(lambda: self.title(window).startswith(f"Vendrik — listening to 127.0.0.1:{port}"),
                 10, "the title to say the viewer listens")

        window.key("Escape")
        first.settimeout(10)
        self.assertEqual(first.recv(1), b"", "the viewer closed the connection")
        wait_for(lambda: self.title(window) == "Vendrik — stopped: feed stopped", 10,
                 "the title to say the feed stopped")

        window.key("Return")  # "Start listening" is the default button
        second, _ = server.accept()
        self.addCleanup(second.close)
        second.sendall(b"0;255;0;0;5;5;0;" + b"0;" * 18 + b"$")
        second.close()
        wait_for(lambda: self.title(window).startswith(
                     "Vendrik — stopped: feed ended: the server closed"),
                 10, "the second run to end when the server closes")
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_ctrl_s_saves_the_drawing_where_the_dialog_says(self):
        self.read_aloud()
        viewer, window = self.start_viewer()
        frame = self.accessible_window(viewer)
        window.key("ctrl+s")
        dialog = Window(self.xvfb, "^Save")
        dialog.answer(FILE_NAME_BOX)  # the suggested name, in the working directory
        wait_for(lambda: glob.glob(os.path.join(self.work, "vendrik-*.png")), 30, "the picture")
        (picture,) = glob.glob(os.path.join(self.work, "vendrik-*.png"))
        self.assertRegex(os.path.basename(picture), r"^vendrik-\d{8}-\d{6}\.png$")
        identified = subprocess.run(["identify", "-format", "%w %h", picture],
                                    capture_output=True, text=True, check=True)
        self.assertEqual(identified.stdout, "1008 720")
        wait_for(lambda: f"saved {os.path.basename(picture)}" in self.status_parts(frame), 10,
                 "the status line to confirm the name")
        window.key("ctrl+q")
        self.assertEqual(viewer.wait(timeout=10), 0)

    def start_on_log(self, name, frames, *args):
        """The viewer with `args` on a log of `frames` frames named `name`, the drawing taking
        the keys: the process, the window and the log's path."""
        work = self.new_folder()
        log = os.path.join(work, name)
        with open(log, "w") as out:
            out.write(log_text(frames))
        viewer, window, _, _ = ViewerTest.start_viewer(self, *args, log, work=work)
        window.focus(DRAWING)
        return viewer, window, log

    def test_keys_step_jump_and_go_to_a_frame_in_a_log(self):
        self.read_aloud()
        viewer, window, _ = self.start_on_log("thirty.log", 30, "--frame", "5")
        read = self.accessible_window(viewer)

        def shows(frame, tick, what):
            wait_for(lambda: self.title(window) == f"Vendrik — thirty.log · paused · tick {tick} of 30"
                     and self.status_text(read).startswith(
                         f"paused thirty.log · frame {frame} · tick {tick} of 30"), 10, what)

        shows(5, 5, "the log to open paused at frame 5")
        for keys, frame, what in [
                (["Right"], 6, "Right to step a tick forward"),
                (["Left", "Left"], 4, "Left to step back"),
                (["End"], 30, "End to show the last tick"),
                (["Home"], 1, "Home to show the first tick"),
                (["Next"], 4, "Page Down to move a tenth of the ticks")]:
            window.key(*keys)
            shows(frame, frame, what)

        window.key("ctrl+g")
        dialog = Window(self.xvfb, "^Go to frame")
        dialog.focus()
        dialog.type("17")
        dialog.key("Return")
        shows(17, 17, "Ctrl+G to go to frame 17")
        window.focus(DRAWING)
        window.key("l")
        wait_for(lambda: any(part.endswith(" · loop") for part in self.status_parts(read)), 10,
                 "L to loop")
        window.key("ctrl+q")
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_keys_repeated_faster_than_a_step_is_shown_each_make_their_step(self):
        self.read_aloud()
        viewer, window, _ = self.start_on_log("long.log", 600, "--frame", "1")
        read = self.accessible_window(viewer)
        wait_for(lambda: self.title(window) == "Vendrik — long.log · paused · tick 1 of 600",
                 20, "the log to open paused at its first tick")
        wait_for(lambda: "paused long.log · frame 1 · tick 1 of 600" in self.status_parts(read),
                 10, "the status line to say the first frame")
        window.xdotool("key", "--repeat", "500", "--delay", "1", "Right")
        try:
            wait_for(lambda: "tick 501 " in self.title(window), 20, "500 steps forward")
            wait_for(lambda: "paused long.log · frame 501 · tick 501 of 600"
                     in self.status_parts(read), 10, "the status line to say frame 501")
        except AssertionError as error:
            raise AssertionError(f"{error}; the title is {self.title(window)!r}, the status "
                                 f"line {self.status_text(read)!r}") from None
        window.key("ctrl+q")
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_end_loop_and_a_log_changed_on_disk_are_told_truly(self):
        self.read_aloud()
        viewer, window, log = self.start_on_log("run.log", 30, "--interval", "3600000")
        read = self.accessible_window(viewer)

        def shows(status, what):
            matches = status if callable(status) else lambda shown: shown == status
            try:
                wait_for(lambda: matches(self.status_text(read)), 10, what)
            except AssertionError as error:
                raise AssertionError(f"{error}; the status line reads "
                                     f"{self.status_text(read)!r}") from None

        shows(lambda shown: shown.startswith("playing run.log · tick 0 of 30 "),
              "the log to be indexed")
        window.key("End")
        shows("paused run.log · frame 30 · tick 30 of 30", "End to pause at the last tick")
        wait_for(lambda: self.title(window) == "Vendrik — run.log · paused · tick 30 of 30", 10,
                 "the title to say where the log is paused")
        window.key("l")
        shows("paused run.log · frame 30 · tick 30 of 30 · loop",
              "the loop's last tick to keep its own frame")
        window.key("l")
        shows("paused run.log · frame 30 · tick 30 of 30", "L to end the loop")

        def replace():
            other = os.path.join(os.path.dirname(log), "other.log")
            with open(other, "w") as out:
                out.write(log_text(5))
            os.rename(other, log)
        notice = " | run.log changed on disk: indexed anew"
        for change, ticks, what in [(lambda: os.truncate(log, len(log_text(12))), 12, "cut short"),
                                    (replace, 5, "replaced by a rename")]:
            with self.subTest(what):
                change()
                window.key("Home")  # the move finds the change
                shows(f"paused run.log · frame 1 · tick 1 of {ticks}{notice}",
                      f"Home in the log {what}, indexed anew")
                # The notice goes after a while: what follows is read without it.
                window.key("End")
                shows(lambda shown: shown.partition(" | ")[0] ==
                      f"paused run.log · frame {ticks} · tick {ticks} of {ticks}",
                      f"End to reach the last tick of the log {what}")
                window.key("Left")
                shows(lambda shown: shown.partition(" | ")[0] ==
                      f"paused run.log · frame {ticks - 1} · tick {ticks - 1} of {ticks}",
                      f"Left to step back in the log {what}")
        window.key("ctrl+q")
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_a_frame_search_through_a_mixed_log_leaves_the_window_answering(self):
        work = self.new_folder()
        log = os.path.join(work, "mixed.log")
        # Frames 10, 20, 30, 31, 10, ...: 30 steps to 31, so every tick holds several frames and
        # a search for a frame the log lacks reads the whole file.
        block = "".join(f"{frame} 1 0 0 0" + " 0" * 20 + "\n" for frame in (10, 20, 30, 31))
        with open(log, "w") as out:
            for _ in range(24):  # 50 MB
                out.write(block * 10_000)
        self.read_aloud()
        viewer, window, _, _ = ViewerTest.start_viewer(self, "--interval", "3600000", log,
                                                       work=work)
        read = self.accessible_window(viewer)
        window.focus(DRAWING)
        wait_for(lambda: self.status_text(read).startswith("playing mixed.log · tick 0 of ")
                 and "indexing" not in self.status_text(read), 60, "the log to be indexed")

        def looping():
            return any(part.endswith(" · loop") for part in self.status_parts(read))
        # The playback's own descriptor on the log; a search opens one more while it reads.
        held = len(read_offsets(viewer.pid, log))

        def searching():
            return len(read_offsets(viewer.pid, log)) > held

        def asked():
            return Window(self.xvfb, "^Go to frame")

        def search():
            window.focus(DRAWING)
            window.key("ctrl+g")
            dialog = asked()
            dialog.focus()
            dialog.key("ctrl+a")
            dialog.type("5")
            dialog.key("Return")
            wait_for(lambda: not dialog._find("^Go to frame"), 10, "the dialog to close")
            return dialog

        # While it searches, each L is answered on the status line; the dialog is back once the
        # whole log has been read without finding the frame. A window that searched in one go
        # would answer the first L only then. (How fast it answers is the machine's as much as
        # ours: the figures are printed, the bound is loose.)
        dialog = search()
        answers = []
        while True:
            looped = looping()
            started = time.monotonic()
            window.key("l")
            wait_for(lambda: looping() != looped
                     or dialog._find("^Go to frame"), 10, "the window to answer L during the search")
            if dialog._find("^Go to frame"):
                break
            answers.append(time.monotonic() - started)
        self.assertGreater(len(answers), 2, "the search ended before the window was asked much")
        print(f"\n{len(answers)} answers during the search: median "
              f"{sorted(answers)[len(answers) // 2] * 1000:.0f} ms, "
              f"longest {max(answers) * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(max(answers), 5.0, f"a late answer: {answers}")
        dialog.key("Escape")
        wait_for(lambda: not dialog._find("^Go to frame"), 10, "the dialog to close")
        wait_for(lambda: not searching(), 10, "the search to let go of the log")

        # Esc ends a search at once: its reading stops and it asks nothing more.
        search()
        wait_for(searching, 10, "the search to read the log")
        window.key("Escape")
        wait_for(lambda: "go to frame: stopped" in self.status_parts(read), 10,
                 "the status line to say the search stopped")
        wait_for(lambda: not searching(), 10, "the search to let go of the log")
        self.assertFalse(dialog._find("^Go to frame"), "a stopped search asks again")

        # And a signal ends the viewer in the middle of one.
        search()
        wait_for(searching, 10, "the search to read the log")
        started = time.monotonic()
        viewer.send_signal(signal.SIGTERM)
        self.assertEqual(viewer.wait(timeout=10), 0)
        print(f"SIGTERM during the search: ended after "
              f"{(time.monotonic() - started) * 1000:.0f} ms", file=sys.stderr)

    def test_ctrl_s_onto_a_full_file_system_keeps_the_old_picture_and_says_why(self):
        # A file system of its own, full but for nothing, seen only by the viewer: a mount
        # namespace needs no privileges where user namespaces are allowed.
        folder = os.path.join(self.new_folder(), "full")
        os.mkdir(folder)
        old = bytes(range(256)) * 70  # 17,920 bytes
        fill = ("mount -t tmpfs -o size=64k tmpfs \"$0\" && cd \"$0\" && "
                "printf '%s' \"$1\" | base64 -d > keep.png && "
                "{ head -c 1M /dev/zero > filler 2>/dev/null; true; } && shift && exec \"$@\"")
        wrapper = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", fill, folder,
                   base64.b64encode(old).decode()]
        if subprocess.run([*wrapper[:4], "true"], capture_output=True).returncode != 0:
            self.skipTest("no user and mount namespaces here")
        self.read_aloud()
        viewer, window = self.start_viewer(wrapper=wrapper)
        read = self.accessible_window(viewer)
        seen = f"/proc/{viewer.pid}/root{folder}"  # the folder as the viewer sees it
        self.assertEqual(sorted(os.listdir(seen)), ["filler", "keep.png"])

        window.key("ctrl+s")
        dialog = Window(self.xvfb, "^Save")
        # "keep.png already exists. Do you want to replace it?"
        dialog.answer(FILE_NAME_BOX, "keep.png", answered=lambda: len(self.windows("^Save")) > 1)
        try:
            wait_for(lambda: len(self.windows("^Save")) > 1, 10, "the question whether to replace it")
        except AssertionError as error:
            raise AssertionError(f"{error}; the title is {self.title(window)!r}") from None
        (question,) = (int(found) for found in self.windows("^Save") if int(found) != dialog.id)
        wait_for(lambda: focused_window(self.xvfb) == question, 20, "the question to take the keys")
        dialog.key("alt+y")
        wait_for(lambda: any(part.startswith("cannot save") for part in self.status_parts(read)),
                 10, "the status line to say the save failed")
        self.assertIn("cannot save keep.png (no space left on device)", self.status_parts(read))
        with open(os.path.join(seen, "keep.png"), "rb") as kept:
            self.assertEqual(kept.read(), old)
        self.assertEqual(sorted(os.listdir(seen)), ["filler", "keep.png"])
        window.key("ctrl+q")
        self.assertEqual(viewer.wait(timeout=10), 0)

    def windows(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=self.xvfb.env(), capture_output=True, text=True)
        return found.stdout.split()


if __name__ == "__main__":
    unittest.main()
