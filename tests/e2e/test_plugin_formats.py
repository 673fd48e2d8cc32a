"""Pictures read through the shipped format plug-ins in the real program: a folder of PNG, GIF,
TIFF and WebP pictures, stepped through, each shown at its own size."""

import os
import shutil
import subprocess
import unittest

from zaf_e2e import PICTURE_WINDOW_TITLE, ZafTestCase, wait_until

# name, width, height, ImageMagick options (the files sort in this order)
PICTURES = [
    ("a-opaque.png", 120, 80, []),
    ("b-palette.gif", 90, 70, []),
    ("c-deflate.tiff", 100, 60, ["-compress", "Zip"]),
    ("d-lossless.webp", 70, 110, ["-define", "webp:lossless=true"]),
]


@unittest.skipUnless(shutil.which("convert"), "ImageMagick's convert is not installed")
class PluginFormatsTest(ZafTestCase):

    def make_pictures(self):
        folder = self.make_folder()
        paths = []
        for name, width, height, options in PICTURES:
            path = os.path.join(folder, name)
            subprocess.run(["convert", "-size", "%dx%d" % (width, height), "gradient:red-blue", *options, path],
                           check=True, capture_output=True)
            paths.append(path)
        return paths

    def test_each_format_is_shown_at_its_size(self):
        paths = self.make_pictures()
        zaf = self.start_zaf(paths[0])
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + paths[0])
        for index, (_, width, height, _) in enumerate(PICTURES):
            if index > 0:
                zaf.key(window, "Right")
            wanted = PICTURE_WINDOW_TITLE + "  " + paths[index]
            wait_until(lambda: zaf.window_name(window) == wanted, what="caption %r" % wanted)
            wait_until(lambda: zaf.geometry(window)[2:] == (width, height),
                       what="%s shown at %dx%d" % (paths[index], width, height))
        self.assertNotIn("認識できない画像形式です", zaf.output())


if __name__ == "__main__":
    unittest.main()
