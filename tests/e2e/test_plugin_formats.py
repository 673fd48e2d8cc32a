"""Pictures read through the shipped format plug-ins in the real program: a folder of PNG, GIF,
TIFF, WebP, HEIC, AVIF, JPEG XL, JPEG 2000, SVG and DNG pictures, stepped through, each shown at
its own size."""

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
# name, file of tests/data/plugins, width, height (after the pictures above)
NEWER = [
    ("e-photo.heic", "heif/opaque.heic", 64, 48),
    ("f-alpha.avif", "heif/alpha.avif", 48, 32),
    ("g-lossless.jxl", "jxl/lossless.jxl", 64, 48),
    ("h-scan.jp2", "jp2/lossless.jp2", 64, 48),
    ("i-drawing.svg", "svg/drawing.svg", 90, 60),
    ("j-camera.dng", "raw/preview.dng", 64, 48),
]
DATA = os.path.join(os.environ.get("ZAF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                    "tests", "data", "plugins")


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
        for name, source, _, _ in NEWER:
            path = os.path.join(folder, name)
            shutil.copyfile(os.path.join(DATA, source), path)
            paths.append(path)
        return paths

    def test_each_format_is_shown_at_its_size(self):
        paths = self.make_pictures()
        zaf = self.start_zaf(paths[0])
        window = zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + paths[0])
        sizes = [(w, h) for _, w, h, _ in PICTURES] + [(w, h) for _, _, w, h in NEWER]
        for index, (width, height) in enumerate(sizes):
            if index > 0:
                zaf.key(window, "Right")
            wanted = PICTURE_WINDOW_TITLE + "  " + paths[index]
            wait_until(lambda: zaf.window_name(window) == wanted, what="caption %r" % wanted)
            wait_until(lambda: zaf.geometry(window)[2:] == (width, height),
                       what="%s shown at %dx%d" % (paths[index], width, height))
        self.assertNotIn("認識できない画像形式です", zaf.output())


if __name__ == "__main__":
    unittest.main()
