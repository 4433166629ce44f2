# SPDX-License-Identifier: MIT
"""How the real viewer starts on an X server that keeps others out: refused in one line, or let in
with our icon."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import VIEWER, ViewerTest  # noqa: E402

OUR_BLUE = 0xFF3A6DF0  # the robot's fill in packaging/vendrik.svg, opaque


class GuardedDisplay(ViewerTest):
    access_control = True

    def test_a_refused_connection_is_told_in_one_line_and_ends_with_1(self):
        env = self.xvfb.env()
        del env["XAUTHORITY"]
        run = subprocess.run([os.path.abspath(VIEWER)], env=env, capture_output=True, text=True,
                             timeout=30, cwd=self.new_folder())
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertRegex(run.stderr, r"\Avendrik: the X server \(DISPLAY\) refuses the connection: "
                                     r"Authorization required[^\n]*QT_QPA_PLATFORM=offscreen\)\n\Z")
        self.assertEqual(run.stdout, "")

    def test_with_the_cookie_the_window_shows_with_our_icon(self):
        _, window, _, _ = self.start_viewer()
        icons = window.icons()
        self.assertEqual(sorted(icons), [(s, s) for s in (16, 24, 32, 48, 64, 128)])
        # Inside the robot's circle of the 128-pixel icon, clear of its heading line; the corner
        # lies outside the rounded frame.
        pixels = icons[(128, 128)]
        self.assertEqual(pixels[66 * 128 + 60], OUR_BLUE)
        self.assertEqual(pixels[0] >> 24, 0, "the corner is transparent")


if __name__ == "__main__":
    unittest.main()
