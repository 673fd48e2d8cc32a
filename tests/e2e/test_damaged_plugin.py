"""A damaged plug-in beside the executable is skipped: the program starts and reads the rest."""

import os
import shutil
import tempfile
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, PROGRAM_DIR, ZafTestCase, wait_until, write_png


class DamagedPluginTest(ZafTestCase):

    def test_a_truncated_copy_of_a_plugin_does_not_stop_the_start(self):
        if not PROGRAM_DIR or not os.path.exists(os.path.join(PROGRAM_DIR, "ifpng.spi")):
            self.skipTest("the PNG plug-in is not built")
        program = os.path.join(tempfile.mkdtemp(prefix="zaf-program-"), "zaf")
        self.addCleanup(shutil.rmtree, os.path.dirname(program), True)
        shutil.copytree(PROGRAM_DIR, program, symlinks=True)
        with open(os.path.join(PROGRAM_DIR, "ifpng.spi"), "rb") as whole:
            data = whole.read()
        # Sorted before the whole plug-ins, so it is the first file the search loads.
        with open(os.path.join(program, "aaa-truncated.spi"), "wb") as truncated:
            truncated.write(data[:len(data) // 2])

        picture = write_png(os.path.join(self.make_folder(), "red.png"), 50, 40)
        zaf = self.start_zaf(picture, program_dir=program)
        panel = zaf.wait_panel()
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + picture)
        wait_until(lambda: zaf.geometry(window)[2:] == (50, 40), what="the PNG picture's size")
        zaf.key(panel, "Escape")
        self.assertEqual(zaf.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
