"""Drives the real program under Xvfb (1024 x 768 x 24, no window manager) with xdotool.

A test case derives from ZafTestCase, which starts one X server for its class. Each test starts
the program with start_zaf(), which copies the program folder (ZAF_PROGRAM_DIR: the executable,
Zaf.HLP, the plug-ins) into a fresh temporary folder, so every run has its own settings file and
a clean XDG_CONFIG_HOME. The session finds windows by name, reads their geometry and captions,
sends keys, wheel notches and clicks, waits for the program to end and reads the settings file.
Everything started is stopped when the test ends, also when it fails.
"""

import os
import pwd
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768
PANEL_TITLE = "ZAF Halcyon"
PICTURE_WINDOW_TITLE = "ZAF Halycon"
DEFAULT_TIMEOUT = 10.0

_HERE = os.path.dirname(os.path.abspath(__file__))
_SOURCE_DIR = os.environ.get("ZAF_SOURCE_DIR", os.path.dirname(os.path.dirname(_HERE)))


def _default_program_dir():
    for build in ("build", "build-forms"):
        candidate = os.path.join(_SOURCE_DIR, build, "zaf")
        if os.path.exists(os.path.join(candidate, "zaf")):
            return candidate
    return None


PROGRAM_DIR = os.environ.get("ZAF_PROGRAM_DIR") or _default_program_dir()


class E2EError(AssertionError):
    pass


def wait_until(condition, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls condition() until it returns something true; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise E2EError("timed out waiting for %s" % what)
        time.sleep(interval)


class XServer:
    """An Xvfb on a free display, found with -displayfd."""

    def __init__(self, width=SCREEN_WIDTH, height=SCREEN_HEIGHT, depth=24):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx%d" % (width, height, depth),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            number = self._read_display_number(read_end)
        finally:
            os.close(read_end)
        self.display = ":%s" % number

    def _read_display_number(self, read_end):
        text = b""
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while not text.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self.process.poll() is not None:
                self.stop()
                raise E2EError("Xvfb did not start")
            ready, _, _ = select.select([read_end], [], [], remaining)
            if ready:
                chunk = os.read(read_end, 64)
                if not chunk:
                    self.stop()
                    raise E2EError("Xvfb closed its display pipe")
                text += chunk
        return text.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class WindowManager:
    """openbox on a display, a small reparenting window manager; None from start() when it is not
    installed."""

    @staticmethod
    def start(display):
        if shutil.which("openbox") is None or shutil.which("xprop") is None:
            return None
        manager = WindowManager()
        manager.env = dict(os.environ, DISPLAY=display)
        manager.process = subprocess.Popen(["openbox", "--sm-disable"], env=manager.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(manager.running, what="the window manager to start")
        return manager

    def running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                             capture_output=True, text=True).stdout
        return "window id" in out

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class ZafSession:
    """One run of the program in its own copy of the program folder."""

    def __init__(self, display, args=(), ini_text=None, read_only=False, program_dir=None,
                 config_writable=True, installed=None, config_dir=None):
        """read_only: the program folder cannot be written by the program (it runs as another user
        when started by root); config_writable: nor can its configuration folder; installed: the
        path of an installed executable to start in place, as another user, instead of a copy of
        the program folder; config_dir: a configuration folder kept from an earlier session."""
        self.display = display
        self.root = tempfile.mkdtemp(prefix="zaf-e2e-")
        os.chmod(self.root, 0o755)
        if installed:
            self.executable = installed
            self.program_dir = os.path.dirname(os.path.realpath(installed))
        else:
            program_dir = program_dir or PROGRAM_DIR
            if not program_dir or not os.path.exists(os.path.join(program_dir, "zaf")):
                raise unittest.SkipTest("the program folder is not built (set ZAF_PROGRAM_DIR)")
            self.program_dir = os.path.join(self.root, "zaf")
            shutil.copytree(program_dir, self.program_dir, symlinks=True)
            self.executable = os.path.join(self.program_dir, "zaf")
        self.config_dir = config_dir or os.path.join(self.root, "config")
        if not config_dir:
            os.mkdir(self.config_dir)
            os.chmod(self.config_dir, 0o777 if config_writable else 0o555)
        self.runtime_dir = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        if installed or (read_only and config_writable):
            self.ini_path = os.path.join(self.config_dir, "zaf", "zaf.ini")
        else:
            self.ini_path = os.path.join(self.program_dir, "zaf.ini")
        self._as_other_user = read_only or bool(installed)
        if ini_text is not None:
            with open(self.ini_path, "w", encoding="utf-8") as ini:
                ini.write(ini_text)
        self.log_path = os.path.join(self.root, "output.txt")
        self.process = None
        self._start(args, read_only)

    def _start(self, args, read_only):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": self.config_dir,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "HOME": self.config_dir,
            "QT_QPA_PLATFORM": "xcb",
            "LSAN_OPTIONS": "suppressions=%s" % os.path.join(_SOURCE_DIR, "tests", "lsan.supp"),
        })
        preexec = None
        if read_only:
            for folder, _, files in os.walk(self.program_dir):
                os.chmod(folder, 0o555)
                for name in files:
                    path = os.path.join(folder, name)
                    os.chmod(path, os.stat(path).st_mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
        if self._as_other_user:
            # Root writes into any folder, so a read-only folder is read-only only to another user.
            if os.geteuid() == 0:
                nobody = pwd.getpwnam("nobody")
                os.chown(self.runtime_dir, nobody.pw_uid, nobody.pw_gid)
                preexec = _become(nobody.pw_uid, nobody.pw_gid)
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([self.executable, *args], cwd=self.root, env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=preexec)

    # ---- windows ----

    def _xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self._x_env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise E2EError("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def _x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def windows(self, title):
        """The visible windows of the program whose caption is exactly title."""
        out = self._xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                            "^%s$" % _regex_escape(title), check=False)
        return [int(line) for line in out.split()]

    def windows_starting(self, prefix):
        out = self._xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                            "^%s" % _regex_escape(prefix), check=False)
        return [int(line) for line in out.split()]

    def wait_window(self, title, timeout=DEFAULT_TIMEOUT, size=None):
        """Waits for a visible window with this caption (and, if given, this size)."""
        def found():
            self.check_running()
            for window in self.windows(title):
                if size is None or self.geometry(window)[2:] == tuple(size):
                    return window
            return None
        return wait_until(found, timeout, what="window %r" % title)

    def wait_no_window(self, window, timeout=DEFAULT_TIMEOUT):
        def gone():
            out = self._xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name", ".",
                                check=False)
            return window not in [int(line) for line in out.split()]
        wait_until(gone, timeout, what="window %d to go" % window)

    def wait_panel(self, timeout=DEFAULT_TIMEOUT):
        return self.wait_window(PANEL_TITLE, timeout, size=(360, 80))

    def geometry(self, window):
        """(left, top, width, height) of the window on the screen."""
        out = subprocess.run(["xwininfo", "-id", str(window)], env=self._x_env(), capture_output=True,
                             text=True, check=True).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def frame_position(self, window):
        """(left, top) of the outer corner of the frame a window manager put around the window: the
        window's own corner where there is no frame."""
        env = self._x_env()
        root = None
        current = window
        while True:
            out = subprocess.run(["xwininfo", "-id", str(current), "-tree"], env=env, capture_output=True,
                                 text=True, check=True).stdout
            ids = {}
            for line in out.splitlines():
                key, _, value = line.strip().partition(":")
                if key in ("Root window id", "Parent window id"):
                    ids[key] = int(value.split()[0], 16)
            root = ids["Root window id"]
            if ids["Parent window id"] == root:
                break
            current = ids["Parent window id"]
        return self.geometry(current)[:2]

    def move_window(self, window, left, top):
        self._xdotool("windowmove", "--sync", str(window), str(left), str(top))

    def window_name(self, window):
        return self._xdotool("getwindowname", str(window)).rstrip("\n")

    # ---- input ----

    def focus(self, window):
        # A window found a moment ago may be unmapped for a moment (a dialog is mapped again as it
        # settles); the server then refuses the focus (BadMatch), so it is asked again until the
        # window takes it.
        def focused():
            self.check_running()
            result = subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=self._x_env(),
                                    capture_output=True, text=True)
            return result.returncode == 0
        wait_until(focused, what="window %d to take the focus" % window)

    def key(self, window, *keys):
        self.focus(window)
        self._xdotool("key", "--clearmodifiers", *keys)

    def keys_to_focus(self, *keys):
        """Sends keys to whatever holds the keyboard now (an open menu, a dialog's edit)."""
        self._xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text):
        self._xdotool("type", "--clearmodifiers", text)

    def click(self, window, x, y, button=1):
        self._xdotool("mousemove", "--window", str(window), str(x), str(y))
        self._xdotool("click", str(button))

    def drag(self, window, x, y, dx, dy, steps=4):
        """Presses the left button at (x, y) inside the window and moves by (dx, dy) on the screen."""
        left, top, _, _ = self.geometry(window)
        self._xdotool("mousemove", str(left + x), str(top + y))
        self._xdotool("mousedown", "1")
        for step in range(1, steps + 1):
            self._xdotool("mousemove", str(left + x + dx * step // steps), str(top + y + dy * step // steps))
        self._xdotool("mouseup", "1")

    def wheel(self, window, notches, x=None, y=None):
        """Positive notches turn the wheel away from the user (button 4), negative towards (5)."""
        left, top, width, height = self.geometry(window)
        self._xdotool("mousemove", "--window", str(window), str(width // 2 if x is None else x),
                      str(height // 2 if y is None else y))
        button = "4" if notches > 0 else "5"
        for _ in range(abs(notches)):
            self._xdotool("click", button)

    # ---- the process and its files ----

    def check_running(self):
        if self.process.poll() is not None:
            raise E2EError("the program ended with %s:\n%s" % (self.process.returncode, self.output()))

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise E2EError("the program did not end within %s s" % timeout) from None
        if code != 0:
            # A sanitizer's report ends the program with 1; show what it said beside the failure.
            sys.stderr.write("the program ended with %s; it said:\n%s\n" % (code, self.output()))
        return code

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def has_plugin(self, name):
        return os.path.exists(os.path.join(self.program_dir, name))

    def ini_exists(self):
        return os.path.exists(self.ini_path)

    def read_ini(self, section="SetUp"):
        """The key=value lines of the section, in file order, as (key, value) pairs."""
        pairs = []
        current = None
        with open(self.ini_path, encoding="utf-8-sig") as ini:
            for line in ini:
                line = line.strip()
                if line.startswith("[") and line.endswith("]"):
                    current = line[1:-1]
                elif current is not None and current.lower() == section.lower() and "=" in line:
                    key, _, value = line.partition("=")
                    pairs.append((key.strip(), value.strip()))
        return pairs

    def ini_dict(self, section="SetUp"):
        return dict(self.read_ini(section))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.log:
            self.log.close()
        for folder, dirs, _ in os.walk(self.root):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
        shutil.rmtree(self.root, ignore_errors=True)


def write_bmp(path, width, height, colour=(0, 0, 255)):
    """Writes a 24-bit bottom-up BMP of one colour (red, green, blue)."""
    row = bytes((colour[2], colour[1], colour[0])) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as bmp:
        bmp.write(header + info + pixels)
    return path


def write_png(path, width, height, colour=(255, 0, 0)):
    """Writes an 8-bit RGB PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes(colour) * width) * height
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                  + chunk(b"IEND", b""))
    return path


def _become(uid, gid):
    def switch():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return switch


def _regex_escape(text):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


class ZafTestCase(unittest.TestCase):
    """One X server for the class; start_zaf() starts the program and stops it after the test."""

    @classmethod
    def setUpClass(cls):
        for tool in ("Xvfb", "xdotool", "xwininfo"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed" % tool)
        cls.xserver = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.xserver.stop()

    def make_folder(self):
        """A temporary folder for pictures, removed after the test."""
        folder = tempfile.mkdtemp(prefix="zaf-pictures-")
        os.chmod(folder, 0o755)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def start_zaf(self, *args, ini_text=None, read_only=False, **options):
        session = ZafSession(self.xserver.display, args=args, ini_text=ini_text, read_only=read_only,
                             **options)
        self.addCleanup(session.stop)
        return session
