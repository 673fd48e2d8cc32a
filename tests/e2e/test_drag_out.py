"""Dragging the shown file out of the real program onto a drop target in another process
(zaf-drop-target, ours), which records what it was offered over XDND."""

import json
import os
import shutil
import subprocess
import time
import unittest
from urllib.parse import quote

from test_slideshow import watches
from zaf_e2e import PICTURE_WINDOW_TITLE, ZafTestCase, wait_until, write_bmp

DROP_TARGET = os.environ.get("ZAF_DROP_TARGET")
TARGET_TITLE = "zaf drop target"
# The target stands to the right of the picture window, which opens at 60, 60.
TARGET_GEOMETRY = (500, 100, 300, 300)
TARGET_CENTRE = (650, 250)


class DropTarget:
    def __init__(self, display, folder, move_to=None):
        self.record = os.path.join(folder, "drops.jsonl")
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        extra = [move_to] if move_to else []
        self.process = subprocess.Popen([DROP_TARGET, self.record, *map(str, TARGET_GEOMETRY), *extra], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.display = display

    def events(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as record:
            return [json.loads(line) for line in record if line.endswith("\n")]

    def names(self):
        return [event["event"] for event in self.events()]

    def wait_shown(self):
        env = dict(os.environ, DISPLAY=self.display)

        def shown():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TARGET_TITLE],
                                 env=env, capture_output=True, text=True).stdout
            return out.split()
        wait_until(shown, what="the drop target's window")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


class DragOutCase(ZafTestCase):
    """The program showing the first of two pictures, beside a drop target; no tests of its own."""

    move_to = None  # "" for a target that moves the dropped file into a folder of its own

    def setUp(self):
        self.folder = self.make_folder()
        self.picture = write_bmp(os.path.join(self.folder, "写真 #1.bmp"), 120, 90, colour=(0, 128, 255))
        self.next_picture = write_bmp(os.path.join(self.folder, "写真 #2.bmp"), 100, 80, colour=(255, 128, 0))
        if self.move_to is not None:
            self.move_to = self.make_folder()
        self.target = DropTarget(self.xserver.display, self.make_folder(), self.move_to)
        self.addCleanup(self.target.stop)
        self.target.wait_shown()
        self.zaf = self.start_zaf(self.picture)
        self.window = self.zaf.wait_window(PICTURE_WINDOW_TITLE + "  " + self.picture)

    def press_on_picture(self, button=1):
        left, top, _, _ = self.zaf.geometry(self.window)
        self.zaf._xdotool("mousemove", str(left + 30), str(top + 30))
        self.zaf._xdotool("mousedown", str(button))

    def move_onto_target(self):
        left, top, _, _ = self.zaf.geometry(self.window)
        start = (left + 30, top + 30)
        for step in range(1, 9):
            x = start[0] + (TARGET_CENTRE[0] - start[0]) * step // 8
            y = start[1] + (TARGET_CENTRE[1] - start[1]) * step // 8
            self.zaf._xdotool("mousemove", str(x), str(y))
            time.sleep(0.02)



@unittest.skipUnless(DROP_TARGET and os.path.exists(DROP_TARGET or ""), "zaf-drop-target is not built")
class DragOutTest(DragOutCase):

    def test_a_drop_receives_the_file_as_a_file_manager_offers_it(self):
        self.press_on_picture()
        self.move_onto_target()
        # The target has answered the drag's position before the button is released.
        wait_until(lambda: "move" in self.target.names(), what="the drag over the target")
        self.zaf._xdotool("mouseup", "1")
        drop = wait_until(lambda: [e for e in self.target.events() if e["event"] == "drop"],
                          what="the drop")[0]

        url = "file://" + quote(self.picture)
        self.assertEqual(drop["data"]["text/uri-list"].strip(), url)
        self.assertIn("text/plain", drop["formats"])
        self.assertEqual(drop["data"]["text/plain"], self.picture)
        self.assertEqual(drop["possible"], ["copy", "move", "link"])
        # With no key held the drag proposes a copy; the target may still choose any of the three.
        self.assertEqual(drop["proposed"], "copy")
        # The file on disk stays where it is: the target only recorded it.
        self.assertTrue(os.path.exists(self.picture))
        self.zaf.check_running()

    def test_the_right_button_held_keeps_the_drag_going_until_it_is_released(self):
        self.press_on_picture()
        self.move_onto_target()
        wait_until(lambda: "move" in self.target.names(), what="the drag over the target")
        self.zaf._xdotool("mousedown", "3")
        self.zaf._xdotool("mouseup", "1")
        time.sleep(0.5)
        self.assertNotIn("drop", self.target.names())
        self.zaf._xdotool("mouseup", "3")
        drop = wait_until(lambda: [e for e in self.target.events() if e["event"] == "drop"],
                          what="the drop")[0]
        self.assertEqual(drop["data"]["text/uri-list"].strip(), "file://" + quote(self.picture))

    def test_escape_cancels_the_drag(self):
        self.zaf.focus(self.window)
        self.press_on_picture()
        self.move_onto_target()
        wait_until(lambda: "move" in self.target.names(), what="the drag over the target")
        self.zaf._xdotool("key", "Escape")
        wait_until(lambda: "leave" in self.target.names(), what="the drag to leave the target")
        self.zaf._xdotool("mouseup", "1")
        time.sleep(0.5)
        self.assertNotIn("drop", self.target.names())
        # Escape went to the drag, not to the window, which is still shown.
        self.assertIn(self.window, self.zaf.windows(PICTURE_WINDOW_TITLE + "  " + self.picture))

    def test_a_right_press_starts_no_drag(self):
        self.press_on_picture(button=3)
        self.move_onto_target()
        time.sleep(0.5)
        self.zaf._xdotool("mouseup", "3")
        time.sleep(0.5)
        self.assertEqual(self.target.names(), [])
        self.zaf.check_running()


@unittest.skipUnless(DROP_TARGET and os.path.exists(DROP_TARGET or ""), "zaf-drop-target is not built")
class DragOutMovedTest(DragOutCase):
    """A target that moves the dropped file away, as a file manager does on the same file system."""

    move_to = ""

    def test_the_folder_watcher_follows_a_file_the_target_moved_away(self):
        wait_until(lambda: watches(self.zaf.process.pid, self.folder), what="the folder to be watched")
        self.press_on_picture()
        self.move_onto_target()
        wait_until(lambda: "move" in self.target.names(), what="the drag over the target")
        self.zaf._xdotool("mouseup", "1")
        wait_until(lambda: os.path.exists(os.path.join(self.move_to, "写真 #1.bmp")), what="the move")
        self.assertFalse(os.path.exists(self.picture))
        # The list follows the vanished file and the next picture is shown.
        wanted = PICTURE_WINDOW_TITLE + "  " + self.next_picture
        wait_until(lambda: self.zaf.window_name(self.window) == wanted, what="caption %r" % wanted)


if __name__ == "__main__":
    unittest.main()
