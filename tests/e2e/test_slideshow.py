"""The road of one picture in the real program: stepping through a folder with keys and the wheel,
a path with blanks on the command line, and a picture deleted from outside."""

import os
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, ZafTestCase, wait_until, write_bmp

COUNT = 12


def picture_size(n):
    return 40 + n, 30 + n


def watches(pid, folder):
    """Whether one of the process's inotify instances watches the folder (by its inode)."""
    wanted = "ino:%x " % os.stat(folder).st_ino
    fdinfo = "/proc/%d/fdinfo" % pid
    for fd in os.listdir(fdinfo):
        try:
            with open(os.path.join(fdinfo, fd)) as info:
                if wanted in info.read():
                    return True
        except OSError:
            pass
    return False


class SlideshowTest(ZafTestCase):

    def make_pictures(self):
        folder = self.make_folder()
        paths = []
        for n in range(1, COUNT + 1):
            path = os.path.join(folder, "p%02d.bmp" % n)
            write_bmp(path, *picture_size(n), colour=(20 * n, 100, 255 - 20 * n))
            paths.append(path)
        return folder, paths

    def wait_caption(self, zaf, window, path):
        wanted = PICTURE_WINDOW_TITLE + "  " + path
        wait_until(lambda: zaf.window_name(window) == wanted, what="caption %r" % wanted)

    def test_keys_and_wheel_step_through_a_folder(self):
        folder, paths = self.make_pictures()
        zaf = self.start_zaf(folder)
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + paths[0])
        # No window manager: the window stands at its saved place with its client the picture's size.
        self.assertEqual(zaf.geometry(window), (60, 60) + picture_size(1))

        zaf.key(window, "Right")
        self.wait_caption(zaf, window, paths[1])
        wait_until(lambda: zaf.geometry(window)[2:] == picture_size(2), what="the window to fit")
        zaf.key(window, "Right")
        self.wait_caption(zaf, window, paths[2])
        zaf.key(window, "Left")
        self.wait_caption(zaf, window, paths[1])

        zaf.wheel(window, -1)
        self.wait_caption(zaf, window, paths[2])
        zaf.wheel(window, 1)
        self.wait_caption(zaf, window, paths[1])

    def test_an_unquoted_path_with_blanks_opens(self):
        folder = os.path.join(self.make_folder(), "My Pictures")
        os.mkdir(folder)
        path = write_bmp(os.path.join(folder, "a b.bmp"), 50, 40)
        write_bmp(os.path.join(folder, "a.bmp"), 20, 20)
        zaf = self.start_zaf(*path.split(" "))
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + path)
        self.assertEqual(zaf.geometry(window)[2:], (50, 40))

    def test_a_picture_deleted_from_outside_moves_the_display_on(self):
        folder, paths = self.make_pictures()
        zaf = self.start_zaf(paths[4])
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + paths[4])
        # The watch is set up on an idle-priority thread; a change before it would go unseen.
        wait_until(lambda: watches(zaf.process.pid, folder), what="the folder to be watched")
        os.remove(paths[4])
        self.wait_caption(zaf, window, paths[5])
        self.assertEqual(zaf.geometry(window)[2:], picture_size(6))


if __name__ == "__main__":
    unittest.main()
