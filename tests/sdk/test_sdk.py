"""The plug-in kit as an author uses it: the template plug-in built with the README's one line,
and zaf-spi-check run on it and on plug-ins that lie."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

SOURCE = os.environ["ZAF_SOURCE_DIR"]
PROGRAM_DIR = os.environ["ZAF_PROGRAM_DIR"]
TEST_PLUGINS = os.environ["ZAF_TEST_PLUGIN_DIR"]
SDK = os.path.join(SOURCE, "sdk")
CHECK = os.path.join(PROGRAM_DIR, "zaf-spi-check")


def build_line():
    """The one build command the kit's README gives."""
    with open(os.path.join(SDK, "README.md"), encoding="utf-8") as readme:
        lines = [line.strip() for line in readme if line.strip().startswith("cc -shared")]
    assert len(lines) == 1, lines
    return lines[0]


def ppm(width, height, pixels, maxval=255):
    data = b"".join(struct.pack(">HHH" if maxval > 255 else "BBB", *p) for p in pixels)
    return b"P6\n# made by a test\n%d %d\n%d\n" % (width, height, maxval) + data


def bmp_pixels(path):
    """The top-down rows of a 24-bit BMP file as (r, g, b) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24, bits
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        row = y if height < 0 else abs(height) - 1 - y
        at = offset + row * stride
        rows.append([tuple(reversed(data[at + 3 * x:at + 3 * x + 3])) for x in range(width)])
    return rows


def ztst(width, height, flags):
    """A 24-bit ZTST picture for the test plug-ins (tests/plugins/testspi.c)."""
    stride = (width * 3 + 3) // 4 * 4
    rows = (bytes([40, 80, 120] * width) + b"\0" * (stride - width * 3)) * height
    return b"ZTST" + struct.pack("<HHBBHI", width, height, 24, flags, 0, 0) + rows


class KitTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zaf-sdk-")
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check(self, *arguments):
        run = subprocess.run([CHECK, *arguments], capture_output=True, text=True, timeout=120)
        return run.returncode, run.stdout

    def build_template(self, extra=""):
        shutil.copy(os.path.join(SDK, "template", "ifpnm.c"), self.folder)
        line = build_line().replace("path/to/zaf/sdk", SDK) + extra
        run = subprocess.run(line, shell=True, cwd=self.folder, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        return os.path.join(self.folder, "ifpnm.spi")

    def test_template_builds_with_the_one_line_and_shows_its_pictures(self):
        plugin = self.build_template()
        exports = subprocess.run(["nm", "-D", "--defined-only", plugin], capture_output=True,
                                 text=True, check=True).stdout
        self.assertEqual(sorted(re.findall(r" T (\w+)", exports)),
                         ["GetPicture", "GetPictureInfo", "GetPluginInfo", "IsSupported"])

        colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30), (200, 100, 50), (1, 2, 3)]
        plain = self.write("plain.ppm", ppm(3, 2, colours))
        deep = self.write("deep.ppm", ppm(3, 2, [(c[0] * 257, c[1] * 257, c[2] * 257)
                                                 for c in colours], 65535))
        out = os.path.join(self.folder, "out")
        code, text = self.check("-o", out, "--bmp", plugin, plain, deep)
        self.assertEqual(code, 0, text)
        self.assertIn("version: 00IN (import plug-in)\n", text)
        self.assertIn("format 1: *.pgm  PGM picture  -> registers: pgm\n", text)
        self.assertIn("format 2: *.ppm  PPM picture  -> registers: ppm\n", text)
        self.assertIn("GetPictureInfo: 0 (success), 3 x 2, 24 bits", text)
        self.assertEqual(text.count("blocks left unfreed: 0\n"), 2)
        for name in ("plain", "deep"):
            self.assertEqual(bmp_pixels(os.path.join(out, name + ".bmp")),
                             [colours[:3], colours[3:]], name)

    def test_template_warns_of_nothing_under_strict_warnings(self):
        self.build_template(" -Wall -Wextra -Werror")

    def test_template_stops_when_asked_and_frees_everything(self):
        plugin = self.build_template()
        picture = self.write("p.ppm", ppm(2, 1, [(1, 2, 3), (4, 5, 6)]))
        code, text = self.check("--stop", "1", plugin, picture)
        self.assertEqual(code, 1, text)
        self.assertIn("GetPicture: 1 (stopped)", text)
        self.assertNotIn("did not return 1", text)
        self.assertIn("blocks left unfreed: 0\n", text)

    def test_lying_plugin_is_reported(self):
        liar = os.path.join(TEST_PLUGINS, "liar.spi")
        cases = [
            # ZTST flags, what the report must say
            (0x00, "DIB: 4 x 3, 24 bits"),
            (0x04, "header refused by the host's guard: biSize 40, 4 x 1003, 24 bits"),
            (0x08, "header refused by the host's guard: the bminfo block has 20 bytes"),
            (0x10, "refused by the host: the bits handle is not a block of the host"),
            (0x40, "blocks left unfreed: 1\n"),
        ]
        for flags, wanted in cases:
            with self.subTest(flags=flags):
                picture = self.write("p%d.lie" % flags, ztst(4, 3, flags))
                code, text = self.check(liar, picture)
                self.assertIn(wanted, text)
                self.assertEqual(code, 0 if flags == 0 else 1, text)

    def test_files_that_are_not_plugins_are_not_taken(self):
        for name, wanted in [("notelf.spi", "not loaded: "),
                             ("nopicture.spi", "not loaded: GetPictureは"),
                             ("archive.spi", "archive plug-in, which ZAF does not use")]:
            with self.subTest(name=name):
                code, text = self.check(os.path.join(TEST_PLUGINS, name))
                self.assertEqual(code, 2, text)
                self.assertIn(wanted, text)


if __name__ == "__main__":
    unittest.main()
