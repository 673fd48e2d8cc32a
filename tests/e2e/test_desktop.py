"""The picture window's desktop commands in the real program on a bare X server: the wallpaper
painted on the root window, and a copied picture that another program pastes, also after the
viewer has ended."""

import os
import shutil
import struct
import subprocess
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, ZafTestCase, wait_until, write_bmp

# The program's own desktop detection must see a bare X session, whatever runs the tests.
for _name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "WAYLAND_DISPLAY"):
    os.environ.pop(_name, None)

RED = (255, 0, 0)


def bmp_pixel(data, x, y):
    """The (red, green, blue) of one pixel of a 24- or 32-bit uncompressed BMP file."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    row_bytes = (width * bits // 8 + 3) // 4 * 4
    row = y if height < 0 else abs(height) - 1 - y
    at = offset + row * row_bytes + x * bits // 8
    blue, green, red = data[at:at + 3]
    return red, green, blue


class DesktopTest(ZafTestCase):

    @classmethod
    def setUpClass(cls):
        for tool in ("xclip", "import"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed" % tool)
        super().setUpClass()

    def run_x(self, *command):
        env = dict(os.environ, DISPLAY=self.xserver.display)
        return subprocess.run(command, env=env, capture_output=True, timeout=20)

    def popups(self, zaf):
        """The open pop-up menus: visible windows of the program named after it."""
        found = zaf._xdotool("search", "--onlyvisible", "--class", "zaf", check=False).split()
        return [w for w in found if zaf.window_name(w) == "zaf"]

    def menu(self, zaf, window, *keys):
        """Opens the picture window's pop-up menu and presses keys in it, one menu level each."""
        # A click right after a menu closed can go unseen: click again until the menu is open.
        def opened():
            zaf.click(window, 5, 5, button=3)
            try:
                return wait_until(lambda: self.popups(zaf), timeout=2, what="the menu")
            except AssertionError:
                return None
        wait_until(opened, what="the menu to open")
        for depth, key in enumerate(keys, start=1):
            wait_until(lambda: len(self.popups(zaf)) >= depth, what="the submenu to open")
            zaf._xdotool("key", key)

    def root_pixel(self, x, y):
        result = self.run_x("import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y),
                            "-depth", "8", "rgb:-")
        return tuple(result.stdout[:3])

    def clipboard(self, target):
        return self.run_x("xclip", "-selection", "clipboard", "-o", "-t", target).stdout

    def start_with_red_picture(self):
        path = write_bmp(os.path.join(self.make_folder(), "red.bmp"), 20, 10, colour=RED)
        zaf = self.start_zaf(path)
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + path)
        return zaf, window, path

    def test_centred_wallpaper_is_painted_on_the_root_window(self):
        zaf, window, path = self.start_with_red_picture()
        self.menu(zaf, window, "w", "c")
        # Centred at natural size: the picture spans 502..521 × 379..388 of 1024 × 768.
        wait_until(lambda: self.root_pixel(512, 384) == RED, what="the wallpaper")
        self.assertEqual(self.root_pixel(501, 384), (0, 0, 0))
        registry = os.path.join(zaf.config_dir, "zaf", "registry.ini")
        with open(registry, encoding="utf-8") as store:
            lines = store.read().splitlines()
        self.assertEqual(lines, ["[Control Panel\\Desktop]", "TileWallpaper=sz:0",
                                 "WallpaperStyle=sz:0", "Wallpaper=sz:" + path])

    def test_a_copy_is_pasted_by_another_program_also_after_the_viewer_ended(self):
        zaf, window, _ = self.start_with_red_picture()
        self.menu(zaf, window, "c")
        bmp = wait_until(lambda: self.clipboard("image/bmp"), what="the copy")
        self.assertEqual(bmp_pixel(bmp, 19, 9), RED)

        self.menu(zaf, window, "x")
        zaf.wait_exit()
        bmp = self.clipboard("image/bmp")
        self.assertTrue(bmp.startswith(b"BM"))
        self.assertEqual(bmp_pixel(bmp, 0, 0), RED)
        # Another program takes the clipboard; the keeper then leaves it to that one.
        # xclip stays behind to serve it, holding no pipe of ours.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"text", timeout=20,
                       env=dict(os.environ, DISPLAY=self.xserver.display),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.clipboard("UTF8_STRING") == b"text", what="the new owner")


if __name__ == "__main__":
    unittest.main()
