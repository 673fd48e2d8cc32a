"""Start and end of the program: the settings file, the panel's corner, the picture window's place."""

import unittest

import os

from zaf_e2e import PANEL_TITLE, PICTURE_WINDOW_TITLE, ZafTestCase, wait_until, write_bmp, write_png

CREATED_KEYS = ["ExitDir", "Time", "Form2Left", "Form2Top", "AutoZoom", "Center", "Quality",
                "Progressive", "Panel", "Del", "Esc", "Jpeg"]
BOTTOM_RIGHT = (664, 658)


class StartupTest(ZafTestCase):

    def test_first_run_creates_the_file_and_escape_completes_it(self):
        zaf = self.start_zaf()
        panel = zaf.wait_panel()
        self.assertEqual(zaf.geometry(panel)[:2], BOTTOM_RIGHT)
        self.assertEqual(zaf.read_ini(), [
            ("ExitDir", ""), ("Time", "10"), ("Form2Left", "60"), ("Form2Top", "60"), ("AutoZoom", "1"),
            ("Center", "0"), ("Quality", "80"), ("Progressive", "0"), ("Panel", "3"), ("Del", "1"),
            ("Esc", "1"), ("Jpeg", "0")])

        zaf.key(panel, "Escape")
        self.assertEqual(zaf.wait_exit(), 0)
        pairs = zaf.read_ini()
        self.assertEqual([key for key, _ in pairs], CREATED_KEYS + ["SaveDir"])
        settings = dict(pairs)
        self.assertEqual(settings["ExitDir"], zaf.program_dir)
        self.assertEqual(settings["Panel"], "3")
        self.assertEqual(settings["Form2Left"], "60")
        self.assertEqual(settings["SaveDir"], "")

    def test_saved_place_of_the_picture_window_and_an_out_of_range_corner(self):
        zaf = self.start_zaf(ini_text="[SetUp]\nForm2Left=200\nForm2Top=100\nPanel=7\n")
        panel = zaf.wait_panel()
        self.assertEqual(zaf.geometry(panel)[:2], BOTTOM_RIGHT)
        zaf.key(panel, "Escape")
        self.assertEqual(zaf.wait_exit(), 0)
        settings = zaf.ini_dict()
        self.assertEqual((settings["Panel"], settings["Form2Left"], settings["Form2Top"]), ("3", "200", "100"))
        self.assertEqual(len(settings), 13)

    def test_picture_window_opens_at_its_saved_place_and_keeps_where_it_was_moved(self):
        picture = write_bmp(os.path.join(self.make_folder(), "blue.bmp"), 40, 30)
        zaf = self.start_zaf(picture, ini_text="[SetUp]\nForm2Left=200\nForm2Top=100\n")
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + picture)
        self.assertEqual(zaf.geometry(window)[:2], (200, 100))

        zaf.move_window(window, 300, 150)
        zaf.key(window, "Escape")
        self.assertEqual(zaf.wait_exit(), 0)
        settings = zaf.ini_dict()
        self.assertEqual((settings["Form2Left"], settings["Form2Top"]), ("300", "150"))
        self.assertEqual(settings["ExitDir"], os.path.dirname(picture))

    def test_picture_read_through_a_plugin_opens_from_the_command_line(self):
        picture = write_png(os.path.join(self.make_folder(), "red.png"), 50, 40)
        zaf = self.start_zaf(picture)
        if not zaf.has_plugin("ifpng.spi"):
            self.skipTest("the PNG plug-in is not built")
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + picture)
        self.assertEqual(zaf.geometry(window), (60, 60, 50, 40))
        zaf.key(zaf.wait_panel(), "Escape")
        self.assertEqual(zaf.wait_exit(), 0)

    def test_fifo_named_as_a_picture_is_refused_and_the_program_still_answers(self):
        fifo = os.path.join(self.make_folder(), "x.jpg")
        os.mkfifo(fifo)
        zaf = self.start_zaf(fifo)
        message = zaf.wait_window(PANEL_TITLE)
        zaf.key(message, "Return")
        zaf.key(zaf.wait_panel(), "Escape")
        self.assertEqual(zaf.wait_exit(), 0)

    def test_wheel_and_buttons_on_the_panel_step_through_the_folder(self):
        folder = self.make_folder()
        for name in ("a.bmp", "b.bmp", "c.bmp"):
            write_bmp(os.path.join(folder, name), 30, 20)
        zaf = self.start_zaf(ini_text="[SetUp]\nExitDir=%s\n" % folder)
        panel = zaf.wait_panel()

        def shown(name):
            return zaf.wait_window("%s  %s" % (PICTURE_WINDOW_TITLE, os.path.join(folder, name)))

        zaf.wheel(panel, -1)  # one notch towards the user: the next picture
        shown("a.bmp")
        zaf.click(panel, 330, 63)  # the next button
        shown("b.bmp")
        zaf.wheel(panel, 1)  # one notch away: the previous picture
        shown("a.bmp")
        zaf.click(panel, 326, 18)  # the exit button
        self.assertEqual(zaf.wait_exit(), 0)

    def test_panel_is_dragged_by_its_surface(self):
        zaf = self.start_zaf()
        panel = zaf.wait_panel()
        zaf.drag(panel, 120, 40, -200, -300)  # on the progress bar
        wait_until(lambda: zaf.geometry(panel)[:2] == (464, 358), what="the panel to follow the mouse")
        zaf.drag(panel, 30, 26, 100, 50)  # on the "File Name" label
        wait_until(lambda: zaf.geometry(panel)[:2] == (564, 408), what="the panel to follow the mouse")

    def test_read_only_folders_report_the_write_and_stay_usable(self):
        zaf = self.start_zaf(read_only=True, config_writable=False)
        # The message box carries the application's title; the panel comes up once it is dismissed.
        message = zaf.wait_window(PANEL_TITLE)
        self.assertNotEqual(zaf.geometry(message)[2:], (360, 80))
        zaf.key(message, "Return")
        panel = zaf.wait_panel()
        self.assertEqual(zaf.geometry(panel)[:2], BOTTOM_RIGHT)
        self.assertFalse(zaf.ini_exists())

        # The defaults hold: Escape ends the program, whose write is refused and reported again.
        zaf.key(panel, "Escape")
        message = zaf.wait_window(PANEL_TITLE)
        zaf.key(message, "Return")
        self.assertEqual(zaf.wait_exit(), 0)
        self.assertFalse(zaf.ini_exists())

    def test_read_only_program_folder_keeps_the_settings_in_the_users_folder(self):
        zaf = self.start_zaf(read_only=True)
        panel = zaf.wait_panel()
        self.assertEqual(zaf.read_ini()[0], ("ExitDir", ""))
        zaf.key(panel, "Escape")
        self.assertEqual(zaf.wait_exit(), 0)
        self.assertEqual(zaf.ini_dict()["ExitDir"], zaf.program_dir)
        self.assertFalse(os.path.exists(os.path.join(zaf.program_dir, "zaf.ini")))


if __name__ == "__main__":
    unittest.main()
