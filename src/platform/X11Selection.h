#pragma once

// Selections of the X display ($DISPLAY) as the server holds them, asked on a connection of its
// own, apart from Qt's.

// Whether some client owns the named selection ("CLIPBOARD_MANAGER", "CLIPBOARD"). False without
// a display.
bool X11SelectionHasOwner(const char *selection);

// The window that owns the selection now, or 0 (no owner, or no display).
unsigned long X11SelectionOwner(const char *selection);
