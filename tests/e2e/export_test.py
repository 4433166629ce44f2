# SPDX-License-Identifier: MIT
"""The real viewer exporting a log without a display: videos, a GIF and pictures read back with
ffprobe and ffmpeg, Ctrl+C half way, and the errors with their exit statuses."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import VIEWER, wait_for  # noqa: E402

WIDTH, HEIGHT = 1008, 720
# Robots' colours as the drawing shows them: red and green from the log, blue always 255.
COLOURS = [(192, 0, 255), (0, 192, 255), (100, 50, 255)]


def log_text(frames, robots=1, late_robot_from=None):
    """A log of `frames` frames from 1, `robots` records a frame, each robot in a colour of
    COLOURS moving right; one more robot from frame `late_robot_from` on, if given."""
    lines = []
    for frame in range(1, frames + 1):
        count = robots + (1 if late_robot_from and frame >= late_robot_from else 0)
        for tag in range(count):
            red, green, _ = COLOURS[tag % len(COLOURS)]
            x, y = -30 + (frame % 60) + tag * 3, -20 + tag * 10
            values = [frame, tag, x, y, 0.5, 192 - red, 192 - green] + [0] * 18
            lines.append(" ".join(str(v) for v in values))
    return "\n".join(lines) + "\n"


def probe(path):
    """Codec, size, rate and the frames decoded, as ffprobe reads the file's video stream."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=codec_name,width,height,r_frame_rate,"
                          "nb_read_frames", "-of", "default=noprint_wrappers=1", path],
                         capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=", 1) for line in out.split())
    return (fields["codec_name"], int(fields["width"]), int(fields["height"]),
            fields["r_frame_rate"], int(fields["nb_read_frames"]))


def rgb_frames(path):
    """Every frame of a picture or video as RGB bytes, decoded by ffmpeg."""
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-"], capture_output=True, check=True).stdout
    size = WIDTH * HEIGHT * 3
    return [data[i:i + size] for i in range(0, len(data), size)]


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


class Export(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vendrik-export-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def write_log(self, text, name="run.log"):
        path = os.path.join(self.work, name)
        with open(path, "w") as log:
            log.write(text)
        return path

    def vendrik(self, *args, wrapper=()):
        """Runs the viewer as a command with no display to reach: its exit status and stderr."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        done = subprocess.run([*wrapper, os.path.abspath(VIEWER), *args], cwd=self.work, env=env,
                              capture_output=True, text=True, timeout=240)
        return done.returncode, done.stderr

    def expect_ok(self, *args):
        status, stderr = self.vendrik(*args)
        self.assertEqual(status, 0, stderr)
        return stderr

    def test_frames_size_and_rate_as_asked_for_each_format(self):
        log = self.write_log(log_text(30))  # a tick a frame
        cases = [  # output, options, codec, width, height, rate, frames
            ("all.mp4", [], "h264", WIDTH, HEIGHT, "25/1", 30),
            ("range.mp4", ["--from-frame", "5", "--to-frame", "14", "--fps", "50", "--size",
                           "320x240"], "h264", 320, 240, "50/1", 10),
            ("range.webm", ["--from-frame", "28", "--fps", "10", "--size", "200x100"], "vp9",
             200, 100, "10/1", 3),
            ("range.gif", ["--to-frame", "3", "--size", "101x77"], "gif", 101, 77, "25/1", 3),
        ]
        for output, options, codec, width, height, rate, frames in cases:
            with self.subTest(output=output):
                self.expect_ok(log, "--export", output, *options)
                self.assertEqual(probe(os.path.join(self.work, output)),
                                 (codec, width, height, rate, frames))
        self.expect_ok(log, "--export", "pictures/", "--from-frame", "29")
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "pictures"))),
                         ["frame000001.png", "frame000002.png"])
        self.assertFalse([name for name in os.listdir(self.work) if name.startswith(".")],
                         "no file written aside is left")

    def test_an_exported_frame_is_the_screenshot_of_its_tick(self):
        log = self.write_log(log_text(20, robots=3))
        view = ["--view", "2,-10,-5"]
        self.expect_ok(log, "--frame", "10", "--screenshot", "shot10.png", *view)
        self.expect_ok(log, "--frame", "11", "--screenshot", "shot11.png", *view)
        self.expect_ok(log, "--export", "pictures/", "--from-frame", "10", "--to-frame", "11",
                       *view)
        self.expect_ok(log, "--export", "one.mp4", "--from-frame", "10", "--to-frame", "10",
                       *view)
        [shot10] = rgb_frames(os.path.join(self.work, "shot10.png"))
        [shot11] = rgb_frames(os.path.join(self.work, "shot11.png"))
        self.assertNotEqual(shot10, shot11)
        [picture] = rgb_frames(os.path.join(self.work, "pictures", "frame000001.png"))
        self.assertEqual(picture, shot10, "the first picture is the tick as --frame shows it")
        [video] = rgb_frames(os.path.join(self.work, "one.mp4"))
        self.assertLess(mean_difference(video, shot10), 1.0)
        # The tolerance is far below what one tick to the next changes.
        self.assertGreater(mean_difference(video, shot11), 4 * mean_difference(video, shot10))

    def test_a_gif_shows_exactly_the_robots_colours(self):
        log = self.write_log(log_text(6, robots=2, late_robot_from=4))
        self.expect_ok(log, "--export", "robots.gif", "--memory")
        seen = set()
        for frame in rgb_frames(os.path.join(self.work, "robots.gif")):
            seen.update(frame[i:i + 3] for i in range(0, len(frame), 3))
        expected = {bytes(c) for c in COLOURS} | {b"\0\0\0", b"\xff\xff\xff"}
        self.assertEqual(seen, expected)

    def test_sigint_half_way_leaves_a_whole_shorter_video(self):
        frames = 20000
        log = self.write_log(log_text(frames))
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        with open(os.path.join(self.work, "stderr"), "w+") as stderr:
            export = subprocess.Popen([os.path.abspath(VIEWER), log, "--export", "cut.mp4",
                                       "--size", "64x48"], cwd=self.work, env=env, stderr=stderr)
            self.addCleanup(lambda: export.poll() is None and (export.kill(), export.wait()))

            def progress_told():
                # The first progress line comes once frames have gone to the encoder.
                stderr.seek(0)
                return "vendrik: exporting cut.mp4: " in stderr.read()
            wait_for(progress_told, 200, "the first progress line")
            export.send_signal(signal.SIGINT)
            self.assertEqual(export.wait(timeout=120), 130)
            stderr.seek(0)
            told = re.search(r"vendrik: stopped: (\d+) frames written to cut.mp4", stderr.read())
        self.assertTrue(told, "the stop is told with the frames written")
        _, _, _, _, written = probe(os.path.join(self.work, "cut.mp4"))
        self.assertTrue(0 < written < frames, written)
        self.assertEqual(written, int(told.group(1)))
        self.assertEqual(sorted(os.listdir(self.work)), ["cut.mp4", "run.log", "stderr"])

    def test_each_error_says_why_with_its_exit_status(self):
        log = self.write_log(log_text(10))
        missing = os.path.join(self.work, "no", "such", "folder", "out.mp4")
        cases = [  # arguments, exit status, what stderr says
            ([log, "--export", "out.avi"], 2, ".mp4 (H.264), .webm (VP9), .gif, or a folder"),
            ([log, "--export", "out.mp4", "--from-frame", "8", "--to-frame", "3"], 2,
             "frame 3 comes before frame 8"),
            ([log, "--export", "out.mp4", "--from-frame", "99"], 2, "no frame 99 in"),
            ([log, "--export", "out.mp4", "--size", "301x200"], 2, "even numbers, not 301x200"),
            ([log, "--frame", "99", "--screenshot", "out.png"], 2, "no frame 99 in"),
            ([log, "--export", missing], 1,
             f"cannot write {missing}: no such file or directory"),
            (["missing.log", "--export", "out.mp4"], 1,
             "cannot open missing.log: no such file or directory"),
        ]
        for arguments, status, says in cases:
            with self.subTest(arguments=arguments):
                got, stderr = self.vendrik(*arguments)
                self.assertEqual(got, status, stderr)
                self.assertIn(says, stderr)
        self.assertEqual(sorted(os.listdir(self.work)), ["run.log"])

    def test_a_full_disk_is_told_and_leaves_no_file(self):
        # A file system of its own, full, seen only by the export: a mount namespace needs no
        # privileges where user namespaces are allowed.
        log = self.write_log(log_text(60))
        folder = os.path.join(self.work, "full")
        os.mkdir(folder)
        if subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                          capture_output=True).returncode != 0:
            self.skipTest("no user and mount namespaces here")
        # Lists what the file system holds once the export has ended.
        wrapper = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                   "mount -t tmpfs -o size=64k tmpfs \"$0\" && "
                   "{ head -c 1M /dev/zero > \"$0/filler\" 2>/dev/null; true; } && "
                   "\"$@\"; status=$?; ls -A \"$0\" >&2; exit $status", folder]
        status, stderr = self.vendrik(log, "--export", os.path.join(folder, "full.mp4"),
                                      wrapper=wrapper)
        self.assertEqual(status, 1, stderr)
        self.assertIn("no space left on device", stderr)
        # What the file system held at the end, as the export saw it: only the filler.
        self.assertEqual(stderr.strip().splitlines()[-1], "filler")


if __name__ == "__main__":
    unittest.main()
