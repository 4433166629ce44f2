# SPDX-License-Identifier: MIT
"""The real viewer under Xvfb: what its title shows of names, and a pause in a long frame."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from accessibility_test import ReadsAloud  # noqa: E402
from desktop import ViewerTest, read_offsets, wait_for  # noqa: E402

DRAWING = (500, 300)  # a spot of the drawing: a click there changes nothing


class TitleSession(ReadsAloud, ViewerTest):
    def test_a_host_name_with_control_characters_shows_them_escaped(self):
        # A line feed, an ESC that starts a terminal sequence, a tab, a right-to-left override.
        host = "ro\nbots\x1b[2J\t\u202egol.invalid"
        viewer, window, _, _ = self.start_viewer("--host", host, "--listen")
        expected = "Vendrik — stopped: host ro\\nbots\\x1b[2J\\t\\u202egol.invalid not found"
        try:
            wait_for(lambda: window.title() == expected, 30, "the host name escaped in the title")
        except AssertionError as error:
            raise AssertionError(f"{error}; the title is {window.title()!r}") from None
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_a_log_whose_name_is_not_utf8_opens_and_shows_its_bytes_escaped(self):
        self.read_aloud()
        work = self.new_folder()
        name = b"c\xff\xfe.log"
        with open(os.path.join(os.fsencode(work), name), "wb") as f:
            f.write(b"1 0 5 5" + b" 0" * 21 + b"\n")
        viewer, window, _, stderr = self.start_viewer("--interval", "3600000", os.fsdecode(name),
                                                      work=work)
        expected = "Vendrik — c\\xff\\xfe.log · playing · tick 0 of 1"
        try:
            wait_for(lambda: window.title() == expected, 30, "the name escaped in the title")
        except AssertionError as error:
            stderr.seek(0)
            raise AssertionError(f"{error}; the title is {window.title()!r}; the viewer said "
                                 f"{stderr.read()!r}") from None
        read = self.accessible_window(viewer)
        status = "playing c\\xff\\xfe.log · tick 0 of 1 · 3600000 ms/tick"
        try:
            wait_for(lambda: status in self.status_parts(read), 10,
                     "the name escaped in the status line")
        except AssertionError as error:
            raise AssertionError(f"{error}; it reads {self.status_text(read)!r}") from None
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_pause_during_a_log_of_one_frame_stops_the_reading_at_once(self):
        work = self.new_folder()
        # One frame: every record has frame number 5, so one tick would read the whole file.
        log = os.path.join(work, "one-frame.log")
        record = b"5" + b" 0" * 24 + b"\n"
        with open(log, "wb") as f:
            for _ in range(32):
                f.write(record * 20_000)
        size = os.path.getsize(log)
        viewer, window, _, _ = self.start_viewer("--play", log, work=work)
        window.focus(DRAWING)  # the keys go to the active window
        wait_for(lambda: any(0 < pos for pos in read_offsets(viewer.pid, log)), 30,
                 "the reading to begin")
        # The tick index reads the log beside the tick and rests at its end once it is done.
        # While it is built the title counts "of ≥N" ticks.
        wait_for(lambda: "of ≥" not in window.title(), 30, "the index to be built")

        def playback_offsets():
            return [pos for pos in read_offsets(viewer.pid, log) if pos != size]

        window.key("ctrl+space")  # "pause"
        wait_for(lambda: window.title().startswith("Vendrik — one-frame.log · paused"), 10,
                 "the title to say paused")
        first = playback_offsets()
        time.sleep(1)
        second = playback_offsets()
        self.assertTrue(first and all(pos < size for pos in first),
                        f"the tick read on to the end before the pause: {first} of {size}")
        self.assertEqual(first, second, "the reading went on after the pause")

        window.key("ctrl+space")  # "resume": the next tick goes on with the frame
        wait_for(lambda: playback_offsets() != second, 10, "the reading to go on")
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
