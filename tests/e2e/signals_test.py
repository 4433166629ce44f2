# SPDX-License-Identifier: MIT
"""The real viewer under Xvfb, ended by signals and fed slowly, against a server of the test's own:
nothing the run wrote to "data.txt" may be lost or torn."""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from accessibility_test import ReadsAloud  # noqa: E402
from desktop import ViewerTest, Window, wait_for  # noqa: E402
from slow_server import SlowServer  # noqa: E402

SIM = os.environ.get("VENDRIK_SIM", "build/tools/vendrik-sim")
CREATE_FAILED = "Nelze vytvořit soubor data.txt, záznam se neukládá\n"
WRITE_FAILED = "Nelze zapisovat do souboru data.txt, záznam se neukládá\n"


def live_record(tag, red, green, blue, x, y):
    values = [tag, red, green, blue, x, y, 0] + [0] * 18
    return "".join(f"{v};" for v in values) + "$"


def cut_record(i):
    """Record i, sent in two pieces: its second half comes with the next chunk."""
    text = live_record(i, 10, 100 + i, 200, 5 + i % 3, 5)
    return text[:40], text[40:]


class SignalledViewer(ReadsAloud, ViewerTest):
    def start_server(self, chunks, gap):
        server = SlowServer(chunks, gap)
        self.addCleanup(server.close)
        return server

    def start_flood(self):
        """The simulator flooding every client; its port."""
        sim = subprocess.Popen([os.path.abspath(SIM), "--port", "0", "--rate", "0"],
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (sim.send_signal(signal.SIGTERM), sim.wait(timeout=10),
                                 sim.stderr.close()))
        return re.search(r":(\d+)\s*$", sim.stderr.readline()).group(1)

    @staticmethod
    def data_txt(work):
        with open(os.path.join(work, "data.txt"), "rb") as f:
            return f.read()

    def end_with(self, viewer, sig):
        """Sends `sig` and waits, bounded, for the viewer to end: its exit code. The time it
        takes is the machine's as much as ours (a sanitizer's leak check at exit, a loaded
        machine): it is printed, not judged."""
        started = time.monotonic()
        viewer.send_signal(sig)
        try:
            code = viewer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the viewer did not end within 10 s of {sig.name}") from None
        print(f"\n{sig.name}: the viewer ended after {(time.monotonic() - started) * 1000:.0f} ms",
              file=sys.stderr)
        return code

    def test_a_signal_during_a_slow_feed_ends_the_run_with_every_line_whole(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                # Each chunk ends one record and starts the next: every line is a started record.
                pieces = [cut_record(i) for i in range(8)]
                chunks = [pieces[0][0]] + [pieces[i][1] + pieces[i + 1][0] for i in range(7)]
                server = self.start_server(chunks, 0.05)
                viewer, _, work, _ = self.start_viewer("--host", "127.0.0.1", "--port",
                                                       str(server.port), "--listen")
                tail = pieces[7][0].encode()
                wait_for(lambda: server.sent == len(chunks), 20, "every chunk sent")
                wait_for(lambda: self.data_txt(work).endswith(tail + b"\n"), 5,
                         "the last chunk's line in data.txt")

                code = self.end_with(viewer, sig)
                self.assertEqual(code, 0)
                recording = self.data_txt(work)
                self.assertTrue(recording.endswith(b"\n"), "the last line is whole")
                lines = recording.split(b"\n")[:-1]
                records = 7
                # One line after each cut, one more for each receive's last split.
                self.assertGreaterEqual(len(lines), records + 1)
                self.assertLessEqual(len(lines), records + len(chunks))
                # What waited after a cut: the next records whole (a loaded machine may
                # deliver two chunks in one receive), then a started one.
                stream = "".join(a + b for a, b in pieces).encode()
                started = {piece[0].encode() for piece in pieces}
                for line in lines:
                    last_cut = line.rfind(b"$") + 1
                    self.assertIn(line[last_cut:], started, "each line ends in a started record")
                    self.assertIn(line, stream, "each line is what waited after a cut")
                self.assertEqual(lines[-1], tail)

    def test_sigterm_right_after_a_flood_leaves_whole_lines_and_exit_code_0(self):
        port = self.start_flood()
        viewer, _, work, _ = self.start_viewer("--host", "127.0.0.1", "--port", port, "--listen")
        data_txt = os.path.join(work, "data.txt")
        wait_for(lambda: os.path.exists(data_txt) and os.path.getsize(data_txt) > 4_000_000, 30,
                 "a flood recorded")

        code = self.end_with(viewer, signal.SIGTERM)
        self.assertEqual(code, 0)
        recording = self.data_txt(work)
        self.assertTrue(recording.endswith(b"\n"), "the last line is whole")
        last = recording[:-1].rsplit(b"\n", 1)[-1]
        # What waited after the last cut: whole records, then perhaps a started one.
        self.assertRegex(last, rb"^([-0-9.]+;|\$)*[-0-9.]*$", "whole values, not a torn line")

    def test_two_sigterms_a_millisecond_apart_during_a_flood_lose_nothing(self):
        port = self.start_flood()
        # The second signal comes while the first one's close is under way; a few trials, as
        # where it lands varies.
        for trial in range(5):
            with self.subTest(trial=trial):
                viewer, _, work, _ = self.start_viewer("--host", "127.0.0.1", "--port", port,
                                                       "--listen")
                data_txt = os.path.join(work, "data.txt")
                wait_for(lambda: os.path.exists(data_txt) and os.path.getsize(data_txt) > 1_000_000,
                         30, "a flood recorded")
                viewer.send_signal(signal.SIGTERM)
                time.sleep(0.001)
                viewer.send_signal(signal.SIGTERM)
                self.assertEqual(viewer.wait(timeout=10), 0)
                recording = self.data_txt(work)
                self.assertTrue(recording.endswith(b"\n"), "the last line is whole")
                for line in recording[:-1].split(b"\n"):
                    # What waited after a cut: whole records, then perhaps a started one.
                    self.assertRegex(line, rb"^([-0-9.]+;|\$)*[-0-9.]*$")

    def test_a_slow_feed_reaches_data_txt_within_a_second_of_each_receive(self):
        pieces = [cut_record(i) for i in range(5)]
        chunks = [pieces[0][0]] + [pieces[i][1] + pieces[i + 1][0] for i in range(4)]
        server = self.start_server(chunks, 0.4)
        viewer, _, work, _ = self.start_viewer("--host", "127.0.0.1", "--port", str(server.port),
                                               "--listen")
        for i in range(len(chunks)):
            wait_for(lambda: server.sent > i, 20, f"chunk {i} sent")
            sent_at = time.monotonic()
            line = pieces[i][0].encode() + b"\n"
            wait_for(lambda: self.data_txt(work).endswith(line), 1.0,
                     f"chunk {i}'s line in data.txt within a second")
            self.assertLess(time.monotonic() - sent_at, 1.0)
        code = self.end_with(viewer, signal.SIGTERM)
        self.assertEqual(code, 0)

    def test_a_data_txt_on_a_full_device_is_told_once_and_drawing_goes_on(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        chunks = [live_record(i, 10, 100, 200, 5, 5) for i in range(6)]
        server = self.start_server(chunks, 0.1)
        work = self.new_folder()
        os.symlink("/dev/full", os.path.join(work, "data.txt"))
        viewer, window, _, stderr = self.start_viewer("--host", "127.0.0.1", "--port",
                                                      str(server.port), "--listen", work=work)
        wait_for(lambda: server.sent == len(chunks), 20, "every record sent")
        # Inside the circle at world (5, 5), below the heading line.
        wait_for(lambda: window.screenshot().pixel(450 - 3, 450 + 4) == (10, 100, 200), 10,
                 "the robot drawn although data.txt cannot be written")

        code = self.end_with(viewer, signal.SIGTERM)
        self.assertEqual(code, 0)
        stderr.seek(0)
        told = stderr.read().decode()
        self.assertEqual(told.count(WRITE_FAILED), 1, told)

    def test_a_data_txt_pipe_without_a_reader_holds_up_nothing(self):
        chunks = [live_record(i, 10, 100, 200, 5, 5) for i in range(3)]
        server = self.start_server(chunks, 0.1)
        work = self.new_folder()
        os.mkfifo(os.path.join(work, "data.txt"))
        self.read_aloud()
        viewer, window, _, stderr = self.start_viewer("--host", "127.0.0.1", "--port",
                                                      str(server.port), "--listen", work=work)
        read = self.accessible_window(viewer)
        no_reader = " · recording off: data.txt is a pipe with no reader"
        wait_for(lambda: self.status_text(read).startswith(
            f"listening to 127.0.0.1:{server.port}{no_reader}"), 10,
            "the status line to tell of the pipe")
        wait_for(lambda: server.sent == len(chunks), 20, "every record sent")
        wait_for(lambda: window.screenshot().pixel(450 - 3, 450 + 4) == (10, 100, 200), 10,
                 "the robot drawn")

        window.focus((500, 300))  # the keys go to the active window
        pressed = time.monotonic()
        window.key("Escape")
        wait_for(lambda: window.title() == "Vendrik — stopped: feed stopped"
                 and "feed stopped" + no_reader in self.status_parts(read), 10,
                 "the title and the status line to say the feed stopped")
        answered = time.monotonic() - pressed
        started = time.monotonic()
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)
        closed = time.monotonic() - started
        print(f"pipe data.txt: Esc answered in {answered * 1000:.0f} ms (xdotool, title and "
              f"status reads included), closed in {closed * 1000:.0f} ms", file=sys.stderr)
        stderr.seek(0)
        told = stderr.read().decode()
        self.assertEqual(told.count(CREATE_FAILED), 1, told)

    def test_the_live_feed_draws_while_the_open_dialog_is_up(self):
        # Two robots far apart at the drawing's top left, away from where the dialog comes up.
        first, second = live_record(1, 10, 100, 200, -35, -30), live_record(2, 200, 50, 10, -30, -25)
        server = self.start_server([first], 0.05)
        self.read_aloud()
        viewer, window, _, _ = self.start_viewer("--memory", "--host", "127.0.0.1", "--port",
                                                 str(server.port), "--listen")
        read = self.accessible_window(viewer)
        wait_for(lambda: window.screenshot().pixel(50 - 3, 100 + 4) == (10, 100, 200), 10,
                 "the first robot drawn")
        window.focus((500, 300))  # the keys go to the active window
        window.key("ctrl+o")
        dialog = Window(self.xvfb, "^Open")
        server.connection.sendall(second.encode())
        wait_for(lambda: window.screenshot().pixel(100 - 3, 150 + 4) == (200, 50, 10), 10,
                 "the second robot drawn while the dialog is up")
        self.assertTrue(dialog._find("^Open"), "the dialog is still up")
        wait_for(lambda: any(part.startswith("2 records · ") for part in self.status_parts(read)),
                 10, "the status line to count both")
        dialog.key("Escape")
        wait_for(lambda: not dialog._find("^Open"), 10, "the dialog to close")
        code = self.end_with(viewer, signal.SIGTERM)
        self.assertEqual(code, 0)


    def test_the_error_box_of_a_log_leaves_a_flood_going_and_loses_nothing(self):
        port = self.start_flood()
        work = self.new_folder()
        with open(os.path.join(work, "bad.log"), "w") as f:
            f.write("1 0 5 5" + " 0" * 21 + "\n2 0 5 5 nonsense" + " 0" * 20 + "\n")
        self.read_aloud()
        viewer, window, _, _ = self.start_viewer("--host", "127.0.0.1", "--port", port,
                                                 "--listen", "bad.log", work=work)
        read = self.accessible_window(viewer)

        def records():
            match = re.search(r"(?:^| \| )(\d+) records? · ", self.status_text(read))
            return int(match.group(1)) if match else -1

        def size():
            return os.path.getsize(os.path.join(work, "data.txt"))

        wait_for(lambda: records() > 0, 20, "the flood to be drawn")
        box = Window(self.xvfb, "^Vendrik$")  # the box's title is the application's name alone
        # While it is up, the flood is drawn and recorded on.
        before, recorded = records(), size()
        wait_for(lambda: records() > before + 1000 and size() > recorded, 20,
                 "records and data.txt to grow while the box is up")
        self.assertTrue(box._find("^Vendrik$"), "the box is still up")
        box.key("Return")
        wait_for(lambda: not box._find("^Vendrik$"), 10, "the box to close")
        # The connection stood throughout: the run goes on, nothing ended it.
        after = records()
        wait_for(lambda: records() > after + 1000, 20, "the flood to go on after the box")
        self.assertIn("listening to", window.title())
        code = self.end_with(viewer, signal.SIGTERM)
        self.assertEqual(code, 0)
        with open(os.path.join(work, "viewer.stderr"), "rb") as f:
            self.assertNotIn(b"Malformed", f.read(), "the one failure is in the box")
        self.assertTrue(self.data_txt(work).endswith(b"\n"), "data.txt ends with a whole line")


if __name__ == "__main__":
    unittest.main()
