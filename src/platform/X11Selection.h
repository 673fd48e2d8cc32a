#pragma once

// Whether some client of the X display ($DISPLAY) owns the named selection
// ("CLIPBOARD_MANAGER", "CLIPBOARD"). False without a display.
bool X11SelectionHasOwner(const char *selection);
