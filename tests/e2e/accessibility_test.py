# SPDX-License-Identifier: MIT
"""The real viewer as a screen reader meets it: through the desktop's accessibility bus (AT-SPI),
under an Xvfb and a session bus of its own. Run inside `dbus-run-session`."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import ViewerTest, wait_for  # noqa: E402

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

try:
    import pyatspi
except ImportError:  # told by the test, which skips
    pyatspi = None


def a11y_bus_up():
    """Whether the accessibility bus answers on the session bus."""
    return subprocess.run(
        ["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


class ReadsAloud:
    """For a viewer test that reads the viewer as a screen reader does, under a session bus."""

    def read_aloud(self):
        """Starts the accessibility bus for the viewers started after it (the bus must be up
        before a viewer starts, or it never registers there); skips the test without one."""
        if pyatspi is None:
            self.skipTest("python3-pyatspi is not installed (scripts/install-deps.sh)")
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ or not shutil.which("dbus-send"):
            self.skipTest("no session bus: run under dbus-run-session")
        if not os.path.exists(BUS_LAUNCHER):
            self.skipTest(f"{BUS_LAUNCHER} is missing (at-spi2-core)")
        launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], env=self.xvfb.env(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (launcher.terminate(), launcher.wait(timeout=10)))
        try:
            wait_for(a11y_bus_up, 10, "the accessibility bus")
        except AssertionError as error:
            self.skipTest(f"the accessibility bus did not start: {error}")
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.addCleanup(os.environ.pop, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)

    def accessible_window(self, viewer):
        """The viewer's window as the accessibility bus shows it."""
        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.get_process_id() == viewer.pid:
                    return app
            return None

        app = wait_for(application, 20, "the viewer on the accessibility bus")
        return wait_for(lambda: next((c for c in app if c is not None), None), 20,
                        "the viewer's window on the accessibility bus")

    def find(self, frame, role, name, timeout=10):
        def found():
            for node in descendants(frame):
                if node.getRoleName() == role and (
                        node.name == name if isinstance(name, str) else name.match(node.name)):
                    return node
            return None
        return wait_for(found, timeout, f"{role} {name!r}")

    def status_parts(self, frame):
        """The parts of the status line that say something, as read aloud."""
        # Found once: a walk through the whole window asks the bus for every node.
        if getattr(self, "_status_of", (None,))[0] is not frame:
            self._status_of = (frame, self.find(frame, "status bar", "status"))
        return [part.name for part in self._status_of[1] if part is not None and part.name]

    def status_text(self, frame):
        """The parts of the status line that say something, joined by " | "."""
        return " | ".join(self.status_parts(frame))


class AccessibleViewer(ReadsAloud, ViewerTest):
    def setUp(self):
        super().setUp()
        self.read_aloud()

    def start_accessible_viewer(self, *args, work=None):
        viewer, window, work, _ = self.start_viewer(*args, work=work)
        return viewer, window, self.accessible_window(viewer)

    def test_every_control_is_named_and_play_plays_the_log_told_by_the_title_and_drawing(self):
        work = self.new_folder()
        log = os.path.join(work, "walk.log")
        with open(log, "w") as f:
            for frame in range(1, 4):
                for robot in range(2):
                    f.write(f"{frame} {robot} {5 + frame} {robot * 10} 0" + " 0" * 20 + "\n")
        # The log is chosen and paused at its first frame: "play" then plays it from its start.
        viewer, window, frame = self.start_accessible_viewer(
            "--interval", "5", "--frame", "1", log, work=work)

        controls = {
            ("check box", "Memory on"), ("push button", "Start listening"),
            ("text", "host"), ("spin button", "port"), ("text", "log"),
            ("push button", "choose log"), ("push button", "play"), ("push button", "resume"),
            ("push button", "fast"), ("push button", "slow"), ("text", "echo"),
        }
        for role, name in controls:
            self.find(frame, role, name)
        unnamed = [f"{node.getRoleName()} at {node.queryComponent().getExtents(0)}"
                   for node in descendants(frame)
                   if node.getRoleName() in ("push button", "check box", "text", "spin button",
                                             "image") and not node.name]
        self.assertEqual(unnamed, [], "controls without a name")
        port = self.find(frame, "spin button", "port").queryValue()
        self.assertEqual((port.minimumValue, port.maximumValue, port.currentValue),
                         (0, 65535, 2222))
        self.assertTrue(self.find(frame, "push button", "choose log").description)

        play = self.find(frame, "push button", "play")
        play.queryAction().doAction(0)
        echo = self.find(frame, "text", "echo")
        wait_for(lambda: "finished walk.log (6 records)" in self.status_text(frame), 20,
                 f"the status line to tell the log's end (it reads {self.status_text(frame)!r})")
        # The title is read again on its own timer, a little after the status line.
        title = "Vendrik — walk.log · finished · tick 3 of 3"
        try:
            wait_for(lambda: frame.name == title, 10, "the title to tell the log's end")
        except AssertionError as error:
            raise AssertionError(f"{error}; it reads {frame.name!r}") from None
        lines = echo.queryText().getText(0, -1).splitlines()
        played = [f"{frame} {robot} {5 + frame} {robot * 10}" + " 0" * 11
                  for frame in range(1, 4) for robot in range(2)]
        self.assertEqual(lines[-6:], played)
        drawing = self.find(frame, "image",
                            re.compile(r"drawing: \d+ robots?, 0 off the surface, zoom 100 %"))
        self.assertTrue(drawing.name.startswith("drawing: "), drawing.name)
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_setting_the_scrubbers_value_shows_that_tick_in_the_title_and_the_echo(self):
        work = self.new_folder()
        log = os.path.join(work, "walk.log")
        with open(log, "w") as f:
            for frame in range(1, 11):
                f.write(f"{frame} {frame * 10}" + " 0" * 23 + "\n")
        viewer, window, frame = self.start_accessible_viewer(
            "--interval", "3600000", "--frame", "1", log, work=work)
        scrubber = self.find(frame, "slider", "tick")
        value = scrubber.queryValue()
        wait_for(lambda: value.maximumValue == 10, 20,
                 f"the scrubber over the log's 10 ticks (up to {value.maximumValue})")
        self.assertEqual((value.minimumValue, value.currentValue), (1, 1))
        echo = self.find(frame, "text", "echo")
        for tick in (7, 3, 10):
            value.currentValue = tick
            wait_for(lambda: f"tick {tick} of 10" in frame.name, 20,
                     f"the title to tell tick {tick} (it reads {frame.name!r})")
            # The text box reaches the screen, and the reader, at the screen's pace.
            line = f"{tick} {tick * 10}" + " 0" * 13
            wait_for(lambda: echo.queryText().getText(0, -1).splitlines()[-1] == line, 20,
                     f"the echo to end with tick {tick}'s line {line!r}")
            self.assertEqual(value.currentValue, tick)
        named = {("push button", "step back"), ("push button", "step forward"),
                 ("push button", "play log"), ("text", "frame"), ("push button", "speed")}
        for role, name in named:
            self.find(frame, role, name)
        self.assertEqual(self.find(frame, "text", "frame").queryText().getText(0, -1), "10")
        loop = self.find(frame, "check box", "loop")
        self.assertFalse(loop.getState().contains(pyatspi.STATE_CHECKED))
        loop.queryAction().doAction(0)
        wait_for(lambda: " · loop" in self.status_text(frame), 20,
                 f"the status line to tell the loop ({self.status_text(frame)!r})")
        wait_for(lambda: loop.getState().contains(pyatspi.STATE_CHECKED), 20, "the loop checked")
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)

    def test_the_robot_list_is_a_table_whose_rows_a_reader_reads_and_selects(self):
        work = self.new_folder()
        log = os.path.join(work, "three.log")
        with open(log, "w") as f:
            for frame in range(1, 3):
                for tag in (7, 3, 12):
                    f.write(f"{frame} {tag} {tag} {frame} 0" + " 0" * 20 + "\n")
        # The second tick draws all three: the first ends at the first record of frame 1.
        viewer, window, frame = self.start_accessible_viewer("--frame", "2", log, work=work)

        robots = self.find(frame, "table", "robots")
        table = robots.queryTable()
        wait_for(lambda: table.nRows == 3, 10, "three rows")
        names = [table.getAccessibleAt(row, 0).name for row in range(table.nRows)]
        self.assertEqual(names, ["robot 3", "robot 7", "robot 12"])
        hidden = [table.getAccessibleAt(row, table.nColumns - 1).name
                  for row in range(table.nRows)]
        self.assertEqual(hidden, ["shown"] * 3)

        self.assertTrue(table.addRowSelection(1))
        wait_for(lambda: table.isRowSelected(1), 10, "row 2 selected")
        self.assertEqual(list(table.getSelectedRows()), [1])
        window.close()
        self.assertEqual(viewer.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
