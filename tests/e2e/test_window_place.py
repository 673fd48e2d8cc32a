"""The picture window's place and size on a real X server: the fit of a picture to the screen,
and the place kept from run to run under a reparenting window manager."""

import os
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, WindowManager, ZafTestCase, wait_until, write_bmp

# On the 1024 x 768 screen with the window at 60, 60: the picture, the client area, and whether a
# vertical scroll bar stands beside it (no window manager, so the window is the client and its
# scroll bars).
FIT_CASES = [
    ((1000, 2000), (934, 688), True),
    ((2000, 1000), (934, 467), False),
    ((1200, 500), (934, 389), False),
    ((800, 700), (775, 678), False),
    ((900, 600), (900, 600), False),
]


class FitTest(ZafTestCase):

    def test_a_shown_picture_gets_its_client_area(self):
        folder = self.make_folder()
        for picture_size, client, scrolls in FIT_CASES:
            with self.subTest(picture=picture_size):
                picture = write_bmp(os.path.join(folder, "%dx%d.bmp" % picture_size), *picture_size)
                zaf = self.start_zaf(picture)
                window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + picture)
                left, top, width, height = wait_until(
                    lambda: zaf.geometry(window)[2] > 385 and zaf.geometry(window), what="the fit")
                self.assertEqual((left, top), (60, 60))
                self.assertEqual(height, client[1])
                if scrolls:
                    self.assertGreater(width, client[0])
                    self.assertLess(width, client[0] + 30)
                else:
                    self.assertEqual(width, client[0])
                zaf.stop()


class UnderAWindowManagerTest(ZafTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.manager = WindowManager.start(cls.xserver.display)
        if cls.manager is None:
            cls.xserver.stop()
            raise unittest.SkipTest("openbox is not installed")

    @classmethod
    def tearDownClass(cls):
        cls.manager.stop()
        super().tearDownClass()

    def test_the_frame_keeps_its_place_from_run_to_run(self):
        picture = write_bmp(os.path.join(self.make_folder(), "blue.bmp"), 40, 30)
        place = (200, 100)
        for run in range(2):
            zaf = self.start_zaf(picture, ini_text="[SetUp]\nForm2Left=%d\nForm2Top=%d\n" % place)
            window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + picture)
            wait_until(lambda: zaf.frame_position(window) == place,
                       what="the frame's corner at %r (run %d)" % (place, run))
            self.assertNotEqual(zaf.geometry(window)[:2], place)  # framed: the client lies inside
            zaf.key(window, "Escape")
            self.assertEqual(zaf.wait_exit(), 0)
            settings = zaf.ini_dict()
            self.assertEqual((int(settings["Form2Left"]), int(settings["Form2Top"])), place)


if __name__ == "__main__":
    unittest.main()
