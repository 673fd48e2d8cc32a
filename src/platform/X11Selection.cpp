#include "platform/X11Selection.h"

#include <X11/Xlib.h>

unsigned long X11SelectionOwner(const char *selection)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection, False));
    XCloseDisplay(display);
    return owner;
}

bool X11SelectionHasOwner(const char *selection)
{
    return X11SelectionOwner(selection) != 0;
}
