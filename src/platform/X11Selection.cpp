#include "platform/X11Selection.h"

#include <X11/Xlib.h>

bool X11SelectionHasOwner(const char *selection)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom atom = XInternAtom(display, selection, False);
    const bool owned = XGetSelectionOwner(display, atom) != 0;
    XCloseDisplay(display);
    return owned;
}
