"""The Debian package: made from the build, unpacked into a folder its user cannot write, started
from there; the settings go to the user's configuration folder and are read back next time."""

import os
import shutil
import subprocess
import tempfile
import unittest

from zaf_e2e import PROGRAM_DIR, ZafTestCase


def make_package(build_dir, out_dir):
    subprocess.run(["cpack", "-G", "DEB", "-B", out_dir], cwd=build_dir, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    packages = [name for name in os.listdir(out_dir) if name.endswith("_amd64.deb")]
    if len(packages) != 1:
        raise AssertionError("cpack made %r" % packages)
    return os.path.join(out_dir, packages[0])


class PackageTest(ZafTestCase):

    @classmethod
    def setUpClass(cls):
        for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed" % tool)
        if not PROGRAM_DIR:
            raise unittest.SkipTest("the program folder is not built (set ZAF_PROGRAM_DIR)")
        super().setUpClass()
        cls.work = tempfile.mkdtemp(prefix="zaf-package-")
        os.chmod(cls.work, 0o755)
        cls.package = make_package(os.path.dirname(PROGRAM_DIR), os.path.join(cls.work, "out"))
        cls.tree = os.path.join(cls.work, "tree")
        subprocess.run(["dpkg-deb", "-x", cls.package, cls.tree], check=True)
        os.chmod(cls.tree, 0o755)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work, True)

    def test_the_package_holds_the_program_folder_and_the_desktop_files(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.package], check=True, capture_output=True,
                                 text=True).stdout
        for path in ("./usr/lib/zaf/zaf", "./usr/lib/zaf/Zaf.HLP", "./usr/lib/zaf/ifpng.spi",
                     "./usr/lib/zaf/ifheif.spi", "./usr/lib/zaf/zaf-spi-check",
                     "./usr/bin/zaf-spi-check -> ../lib/zaf/zaf-spi-check",
                     "./usr/bin/zaf -> ../lib/zaf/zaf", "./usr/share/applications/zaf.desktop",
                     "./usr/share/man/man1/zaf.1.gz", "./usr/share/doc/zaf/copyright",
                     "./usr/share/metainfo/io.github.zaf_halcyon.zaf.metainfo.xml"):
            self.assertIn(path, listing)
        depends = subprocess.run(["dpkg-deb", "-f", self.package, "Depends"], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("libqt6widgets6", depends)

    def test_a_user_who_cannot_write_the_program_folder_keeps_settings_in_their_own(self):
        executable = os.path.join(self.tree, "usr", "bin", "zaf")
        zaf = self.start_zaf(installed=executable)
        panel = zaf.wait_panel()
        self.assertEqual(zaf.read_ini()[0], ("ExitDir", ""))
        zaf.key(panel, "Escape")
        self.assertEqual(zaf.wait_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.tree, "usr", "lib", "zaf", "zaf.ini")))
        with open(zaf.ini_path, encoding="utf-8") as ini:
            text = ini.read()
        with open(zaf.ini_path, "w", encoding="utf-8") as ini:
            ini.write(text.replace("Time=10", "Time=37"))

        again = self.start_zaf(installed=executable, config_dir=zaf.config_dir)
        panel = again.wait_panel()
        again.key(panel, "Escape")
        self.assertEqual(again.wait_exit(), 0)
        self.assertEqual(again.ini_dict()["Time"], "37")


if __name__ == "__main__":
    unittest.main()
