"""A logout, a shutdown or Ctrl+C ends the program as its exit button does: the settings are written."""

import os
import signal
import unittest

from zaf_e2e import PANEL_TITLE, PICTURE_WINDOW_TITLE, ZafTestCase, write_bmp


class SignalsTest(ZafTestCase):

    def test_each_ending_signal_writes_the_settings_back(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                picture = write_bmp(os.path.join(self.make_folder(), "blue.bmp"), 40, 30)
                zaf = self.start_zaf(picture, ini_text="[SetUp]\nForm2Left=200\nForm2Top=100\n")
                zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + picture)
                zaf.process.send_signal(number)
                self.assertEqual(zaf.wait_exit(), 0)
                settings = zaf.ini_dict()
                self.assertEqual(len(settings), 13)
                self.assertEqual(settings["ExitDir"], os.path.dirname(picture))
                self.assertEqual((settings["Form2Left"], settings["Form2Top"]), ("200", "100"))
                self.assertEqual(settings["SaveDir"], "")  # a key only a write-back adds

    def test_a_signal_while_the_start_reports_a_damaged_picture_ends_the_program(self):
        picture = os.path.join(self.make_folder(), "damaged.bmp")
        with open(picture, "wb") as file:
            file.write(b"BM" + b"\xff" * 60)
        zaf = self.start_zaf(picture, ini_text="[SetUp]\nForm2Left=200\nForm2Top=100\n")
        zaf.wait_window(PANEL_TITLE)  # the message about the picture
        zaf.process.send_signal(signal.SIGTERM)
        self.assertEqual(zaf.wait_exit(), 0)
        self.assertEqual(zaf.ini_dict()["SaveDir"], "")


if __name__ == "__main__":
    unittest.main()
