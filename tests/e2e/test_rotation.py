"""Turning the shown picture from the picture window's pop-up menu: "自由回転" with a typed angle."""

import os
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, ZafTestCase, wait_until, write_bmp


class RotationTest(ZafTestCase):

    def test_free_rotation_from_the_popup_menu_refits_to_the_turned_size(self):
        folder = self.make_folder()
        path = write_bmp(os.path.join(folder, "pic.bmp"), 40, 30)
        zaf = self.start_zaf(path)
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + path)
        self.assertEqual(zaf.geometry(window)[2:], (40, 30))

        zaf.click(window, 20, 15, button=3)
        # "画像回転(&E)" by its mnemonic, then its third item, "自由回転".
        zaf.keys_to_focus("e")
        zaf.keys_to_focus("Down", "Down", "Return")
        dialog = zaf.wait_window("自由回転")
        zaf.focus(dialog)
        zaf.keys_to_focus("ctrl+a")
        zaf.type_text("30")
        zaf.keys_to_focus("Return")
        zaf.wait_no_window(dialog)
        # 40 x 30 turned by 30 degrees: 34.64 + 15 rounds to 50, 20 + 25.98 to 46.
        wait_until(lambda: zaf.geometry(window)[2:] == (50, 46), what="the window to fit 50 x 46")


if __name__ == "__main__":
    unittest.main()
