"""A Windows plug-in beside the executable, run by the helper under Wine: a folder of JPEG files
and a picture of the plug-in's format, stepped through, each shown at its own size. The panel and
the first JPEG of a later start do not wait for Wine."""

import os
import shutil
import subprocess
import tempfile
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, PROGRAM_DIR, ZafTestCase, wait_until

_SOURCE = os.environ.get("ZAF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PICTURES = os.path.join(_SOURCE, "tests", "data", "win32")
PLUGINS = os.path.join(os.path.dirname(PROGRAM_DIR or "."), "tests", "plugins", "spi", "win32")
# A new Wine prefix takes about 11 s on this kind of machine.
WINE_START = 120.0


def write_jpeg(path, width, height):
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "gradient:red-blue", path],
                   check=True, capture_output=True)
    return path


@unittest.skipUnless(shutil.which("wine"), "Wine is not installed (scripts/setup --windows-plugins)")
@unittest.skipUnless(shutil.which("convert"), "ImageMagick's convert is not installed")
class WindowsPluginTest(ZafTestCase):

    def test_a_folder_with_a_windows_plugin_format_is_stepped_through(self):
        if not PROGRAM_DIR or not os.path.exists(os.path.join(PROGRAM_DIR, "zaf-spi32.exe")):
            self.skipTest("the helper zaf-spi32.exe is not built")
        if not os.path.exists(os.path.join(PLUGINS, "plain.spi")):
            self.skipTest("the Windows test plug-ins are not built")
        program = os.path.join(tempfile.mkdtemp(prefix="zaf-program-"), "zaf")
        self.addCleanup(shutil.rmtree, os.path.dirname(program), True)
        shutil.copytree(PROGRAM_DIR, program, symlinks=True)
        shutil.copyfile(os.path.join(PLUGINS, "plain.spi"), os.path.join(program, "winplain.spi"))

        folder = self.make_folder()
        first = write_jpeg(os.path.join(folder, "a-first.jpg"), 64, 40)
        windows = os.path.join(folder, "b-windows.wpm")
        shutil.copyfile(os.path.join(PICTURES, "gradient.wpm"), windows)
        last = write_jpeg(os.path.join(folder, "c-last.jpg"), 30, 50)

        home = tempfile.mkdtemp(prefix="zaf-home-")
        self.addCleanup(shutil.rmtree, home, True)
        zaf = self.start_zaf(first, program_dir=program, config_dir=home)
        # A plug-in never seen before is asked for its texts once, which waits for Wine.
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + first, timeout=WINE_START)
        wait_until(lambda: zaf.geometry(window)[2:] == (64, 40), what="the first JPEG's size")
        for path, size, timeout in ((windows, (47, 33), WINE_START), (last, (30, 50), 10.0)):
            zaf.key(window, "Right")
            wanted = PICTURE_WINDOW_TITLE + "  " + path
            wait_until(lambda: zaf.window_name(window) == wanted, timeout=timeout,
                       what="caption %r" % wanted)
            wait_until(lambda: zaf.geometry(window)[2:] == size, timeout=timeout,
                       what="%s shown at %dx%d" % (path, size[0], size[1]))
        zaf.key(window, "Left")
        wanted = PICTURE_WINDOW_TITLE + "  " + windows
        wait_until(lambda: zaf.window_name(window) == wanted, what="caption %r" % wanted)
        wait_until(lambda: zaf.geometry(window)[2:] == (47, 33), what="the Windows picture again")
        self.assertNotIn("認識できない画像形式です", zaf.output())
        zaf.stop()

        # The next start knows the plug-in from its cache and loads it at its first picture.
        self.assertTrue(os.path.exists(os.path.join(home, ".cache", "zaf", "windows-plugins.ini")))
        again = self.start_zaf(windows, program_dir=program, config_dir=home)
        try:
            window = again.wait_window(PICTURE_WINDOW_TITLE + "  " + windows, timeout=WINE_START)
            wait_until(lambda: again.geometry(window)[2:] == (47, 33), timeout=WINE_START,
                       what="the Windows picture named on the command line")
        except AssertionError as failure:
            self.fail("%s; the program said: %s" % (failure, again.output()))


if __name__ == "__main__":
    unittest.main()
