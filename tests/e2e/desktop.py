# SPDX-License-Identifier: MIT
"""A real X desktop for end-to-end tests: its own Xvfb, the viewer, and a person's input."""
import ctypes
import glob
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

VIEWER = os.environ.get("VENDRIK_VIEWER", "build/app/vendrik")


def wait_for(condition, timeout, what):
    """Polls `condition` until it returns something true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.02)


def read_offsets(pid, path):
    """Where the process's descriptors open on `path` stand in the file, in bytes."""
    offsets = []
    for link in glob.glob(f"/proc/{pid}/fd/*"):
        try:
            if os.readlink(link) != path:
                continue
            with open(f"/proc/{pid}/fdinfo/{os.path.basename(link)}") as info:
                offsets += [int(line.split()[1]) for line in info if line.startswith("pos:")]
        except OSError:  # closed meanwhile
            pass
    return offsets


def loopback_listener(timeout=20):
    """A TCP socket that listens on a free loopback port, whose accept() gives up after
    `timeout` seconds, and its port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(timeout)
    return listener, listener.getsockname()[1]


class Xvfb:
    def __init__(self, access_control=False):
        """With `access_control` the server lets in only clients that show the cookie in the file
        that `env()` names in XAUTHORITY, as a desktop session's server does."""
        read_end, write_end = os.pipe()
        self.log = tempfile.TemporaryFile()
        self.authority = None
        auth = []
        if access_control:
            self.authority = tempfile.NamedTemporaryFile(prefix="vendrik-xauth-")
            # One entry for any address and display: family "wild", empty address and number.
            field = lambda data: struct.pack(">H", len(data)) + data  # noqa: E731
            self.authority.write(struct.pack(">H", 0xFFFF) + field(b"") + field(b"")
                                 + field(b"MIT-MAGIC-COOKIE-1") + field(os.urandom(16)))
            self.authority.flush()
            auth = ["-auth", self.authority.name]
        # -displayfd picks a free display number and tells it once the server is ready.
        # -noreset: without it the server resets when its last client leaves (the readiness
        # probe below), and a client that connects during the reset is turned away.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x960x24", "-nolisten", "tcp",
             "-noreset", *auth],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env(), capture_output=True).returncode == 0,
                 10, f"Xvfb to accept clients on {self.display}")

    def env(self):
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("QT_QPA_PLATFORM", None)
        if self.authority:
            env["XAUTHORITY"] = self.authority.name
        return env

    def describe(self):
        """The server's state and what it wrote, for a failure message."""
        self.log.seek(0)
        state = "running" if self.process.poll() is None else f"ended with {self.process.returncode}"
        return f"Xvfb {self.display} {state}; it wrote: {self.log.read().decode(errors='replace')}"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        if self.authority:
            self.authority.close()


class Window:
    """A top-level window driven with xdotool, as a person would drive it."""

    def __init__(self, xvfb, title, timeout=20):
        self.xvfb = xvfb
        self.name = title
        self.id = wait_for(lambda: self._find(title), timeout, f"window '{title}'")

    def _find(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=self.xvfb.env(), capture_output=True, text=True)
        ids = found.stdout.split()
        return int(ids[0]) if ids else None

    def focused(self):
        """Whether this window has the keyboard: the keys typed next go to it."""
        return focused_window(self.xvfb) == self.id

    def focus(self, spot=None, timeout=20):
        """Waits until this window has the keyboard, as a person waits to see a window active
        before typing. With `spot` (a place in it where a click changes nothing) it is clicked
        there meanwhile, as a person does, whenever it has not got it within a second."""
        deadline = time.monotonic() + timeout
        while not self.focused():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for the window "
                                     f"'{self.name}' to take the keys")
            if spot:
                self.click(*spot)
            try:
                wait_for(self.focused, 1, "")
            except AssertionError:
                pass

    def title(self):
        named = subprocess.run(["xdotool", "getwindowname", str(self.id)], env=self.xvfb.env(),
                               capture_output=True, text=True)
        return named.stdout.strip()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.xvfb.env(), check=True)

    def click(self, x, y, repeat=1):
        self.xdotool("mousemove", "--window", str(self.id), str(x), str(y),
                     "click", "--repeat", str(repeat), "1")

    def type(self, text):
        self.xdotool("type", "--delay", "5", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def answer(self, name_box, text=None, answered=lambda: False, attempts=3):
        """Confirms a file dialog once it takes the keys: the name box clicked, `text` typed over
        its name (if given), Return. Done once the dialog has closed or `answered()` holds (it
        asks a question, say). A completion popup can take the Return: the dialog then still
        has the keys after a while, and only Return is pressed again, a bounded number of times.
        Nothing is typed twice: keys meant for the name box that reached a question instead
        would answer it."""
        def done():
            return answered() or not self._find(self.name)
        self.focus()
        self.click(*name_box)
        if text is not None:
            self.key("ctrl+a")
            self.type(text)
        self.key("Return")
        for attempt in range(attempts):
            try:
                wait_for(done, 10, f"the dialog '{self.name}' to close or be answered")
                return
            except AssertionError:
                if attempt + 1 == attempts:
                    raise
                if self.focused():  # not while a question it asked has the keys
                    self.key("Return")

    def screenshot(self):
        """The window's pixels as (width, height, bytes of RGB)."""
        ppm = subprocess.run(["import", "-window", str(self.id), "-depth", "8", "ppm:-"], env=self.xvfb.env(),
                             capture_output=True, check=True).stdout
        fields, offset = [], 0
        while len(fields) < 4:  # magic, width, height, maximum
            while ppm[offset:offset + 1].isspace():
                offset += 1
            end = offset
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[offset:end])
            offset = end
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        width, height = int(fields[1]), int(fields[2])
        return Image(width, height, ppm[offset + 1:])

    def icons(self):
        """The window's icons as the window manager gets them (_NET_WM_ICON): {size: pixels},
        each pixel an ARGB number, row by row."""
        shown = subprocess.run(["xprop", "-id", str(self.id), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                               env=self.xvfb.env(), capture_output=True, text=True, check=True).stdout
        _, _, listed = shown.partition("=")
        numbers = [int(n) for n in listed.split(",")] if listed.strip() else []
        icons = {}
        while numbers:
            width, height = numbers[:2]
            icons[(width, height)] = numbers[2:2 + width * height]
            numbers = numbers[2 + width * height:]
        return icons

    def close(self):
        """Asks the window to close, as its close box does (WM_DELETE_WINDOW)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.xvfb.display.encode())
        if not display:
            raise AssertionError(f"cannot open {self.xvfb.display} from the test itself")
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = self.id
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, self.id, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)


def focused_window(xvfb):
    """The window that has the keyboard, or None."""
    shown = subprocess.run(["xdotool", "getwindowfocus", "-f"], env=xvfb.env(),
                           capture_output=True, text=True)
    return int(shown.stdout) if shown.returncode == 0 and shown.stdout.strip() else None


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


class ViewerTest(unittest.TestCase):
    """A test with an Xvfb of its own, in which it starts the real viewer."""
    access_control = False

    def setUp(self):
        self.xvfb = Xvfb(self.access_control)
        self.addCleanup(self.xvfb.stop)

    def new_folder(self):
        """A working folder of the test's own, removed at its end."""
        work = tempfile.mkdtemp(prefix="vendrik-e2e-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        return work

    def start_viewer(self, *args, work=None, title="^Vendrik", wrapper=()):
        """The viewer with `args` in `work` (a new folder when none), once its window shows:
        the process, the window, the folder and the file that takes its stderr. `wrapper` is a
        command that runs the viewer, given as its last argument."""
        work = work or self.new_folder()
        stderr = open(os.path.join(work, "viewer.stderr"), "w+b")
        self.addCleanup(stderr.close)
        viewer = subprocess.Popen([*wrapper, os.path.abspath(VIEWER), *args], cwd=work,
                                  env=self.xvfb.env(), stderr=stderr)
        self.addCleanup(lambda: viewer.poll() is None and (viewer.kill(), viewer.wait()))
        try:
            window = Window(self.xvfb, title)
        except AssertionError as error:
            stderr.seek(0)
            raise AssertionError(f"{error}; viewer exit code {viewer.poll()}, its stderr: "
                                 f"{stderr.read().decode(errors='replace')}; "
                                 f"{self.xvfb.describe()}") from None
        return viewer, window, work, stderr
