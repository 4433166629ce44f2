# SPDX-License-Identifier: MIT
"""The real viewer under Xvfb: the pointer reads a robot out, the keys, the wheel and a drag
change the view, as a person does it with the mouse and the keyboard; the status line tells it,
read through the accessibility bus. Run inside `dbus-run-session`."""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from accessibility_test import AccessibleViewer  # noqa: E402
from desktop import loopback_listener, wait_for  # noqa: E402

ZERO_VALUES = "0;" * 18


def robot(tag, red, x, y):
    return f"{tag};{red};0;0;{x};{y};0;{ZERO_VALUES}$".encode()


class Feeder:
    """A server that sends two robots 20 times a second: tag 1 at (0, 0), in sight, and tag 2
    at (100, 100), beyond the drawing's right edge."""

    def __init__(self):
        self.server, self.port = loopback_listener()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            connection, _ = self.server.accept()
        except OSError:
            return
        with connection:
            while not self.stop.wait(0.05):
                try:
                    connection.sendall(robot(1, 255, 0, 0) + robot(2, 0, 100, 100))
                except OSError:
                    return

    def close(self):
        self.stop.set()
        self.server.close()
        self.thread.join(timeout=10)


class DrawingViewSession(AccessibleViewer):
    def test_pointer_wheel_drag_and_keys_change_and_read_the_view(self):
        feeder = Feeder()
        self.addCleanup(feeder.close)
        viewer, window, frame = self.start_accessible_viewer("--host", "127.0.0.1", "--port",
                                                             str(feeder.port), "--listen")
        status = self.find(frame, "status bar", "status")

        def status_text():
            """The parts of the status line that say something, joined by " | "."""
            return " | ".join(part.name for part in status if part is not None and part.name)

        def status_says(*parts, absent=()):
            return wait_for(lambda: all(p in status_text() for p in parts)
                            and not any(a in status_text() for a in absent),
                            20, f"the status line to say {parts} without {absent}: "
                                f"{status_text()!r}")

        status_says("1 robot off the surface (F fits)", absent=("zoom",))
        # The pointer on robot 1, drawn at pixel (400, 400) of the exact view.
        window.xdotool("mousemove", "--window", str(window.id), "402", "401")
        status_says(" | robot 1 at 0, 0 · heading 0 · colour 255 0 0 · ")
        window.xdotool("mousemove", "--window", str(window.id), "200", "200")
        wait_for(lambda: "robot 1 at" not in status_text(), 20, "the readout to go")

        window.focus()
        window.key("f")
        status_says("zoom ", absent=("off the surface",))
        window.key("0")
        status_says("1 robot off the surface (F fits)", absent=("zoom",))

        window.key("plus")
        status_says("zoom 125 %")
        window.key("minus")
        status_says(absent=("zoom",))

        window.xdotool("mousemove", "--window", str(window.id), "700", "300")
        window.xdotool("keydown", "ctrl", "click", "4", "keyup", "ctrl")
        status_says("zoom 125 %")
        window.key("0")
        status_says(absent=("zoom",))

        window.xdotool("mousemove", "--window", str(window.id), "300", "300",
                       "mousedown", "1",
                       "mousemove", "--window", str(window.id), "340", "320",
                       "mousemove", "--window", str(window.id), "360", "330",
                       "mouseup", "1")
        status_says("zoom 100 %")
        # Dragged 60 to the right: robot 1 is drawn at pixel (460, 430) now.
        window.xdotool("mousemove", "--window", str(window.id), "462", "431")
        status_says("robot 1 at 0, 0")

        window.key("ctrl+q")
        self.assertEqual(viewer.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
