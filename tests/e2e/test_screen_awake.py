"""The screen stays awake while a slideshow plays: the X server's screen saver does not come on
while it plays, and does again once it stops."""

import ctypes
import ctypes.util
import os
import time
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, ZafTestCase, wait_until, write_bmp

FORWARD_SLIDESHOW = (62, 63)  # FfBt on the panel
STOP = (102, 63)  # StopBtn
SAVER_ON = 1


class _ScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong),
                ("eventMask", ctypes.c_ulong)]


class ScreenSaver:
    """A connection of its own to the X server that sets the screen saver's time-out and asks
    whether the screen saver is on."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xss = ctypes.CDLL(ctypes.util.find_library("Xss") or "libXss.so.1")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        for name in ("XSetScreenSaver", "XForceScreenSaver", "XSync", "XCloseDisplay"):
            getattr(self.xlib, name).argtypes = None
        self.xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                   ctypes.POINTER(_ScreenSaverInfo)]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise unittest.SkipTest("cannot open the X display")

    def set_timeout(self, seconds):
        self.xlib.XSetScreenSaver(ctypes.c_void_p(self.display), seconds, 0, 0, 1)
        self.reset()

    def reset(self):
        self.xlib.XForceScreenSaver(ctypes.c_void_p(self.display), 0)  # ScreenSaverReset
        self.xlib.XSync(ctypes.c_void_p(self.display), 0)

    def is_on(self):
        info = _ScreenSaverInfo()
        root = self.xlib.XDefaultRootWindow(self.display)
        self.xss.XScreenSaverQueryInfo(self.display, root, ctypes.byref(info))
        return info.state == SAVER_ON

    def close(self):
        self.xlib.XSetScreenSaver(ctypes.c_void_p(self.display), 0, 0, 0, 1)
        self.xlib.XCloseDisplay(ctypes.c_void_p(self.display))


class ScreenAwakeTest(ZafTestCase):

    def test_the_screen_saver_waits_while_the_slideshow_plays(self):
        folder = self.make_folder()
        first = write_bmp(os.path.join(folder, "a.bmp"), 40, 30)
        write_bmp(os.path.join(folder, "b.bmp"), 50, 30)
        zaf = self.start_zaf(first, ini_text="[SetUp]\nTime=200\n")
        zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + first)
        panel = zaf.wait_panel()
        saver = ScreenSaver(zaf.display)
        self.addCleanup(saver.close)

        zaf.click(panel, *FORWARD_SLIDESHOW)
        saver.set_timeout(1)
        time.sleep(2.5)  # the time-out has to pass for the screen saver to come on
        self.assertFalse(saver.is_on())

        zaf.click(panel, *STOP)
        saver.reset()
        wait_until(saver.is_on, 5, what="the screen saver to come on after the slideshow stopped")


if __name__ == "__main__":
    unittest.main()
