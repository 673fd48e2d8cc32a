#pragma once

// The window that owns the settings record, as the settings dialog reaches it: the control panel,
// which holds the record for the whole run, stands in its corner and runs the slideshow timer.

#include "settings/ViewerSettings.h"

class TSettingsHost
{
  public:
    virtual ~TSettingsHost() = default;

    virtual TViewerSettings &Settings() = 0;
    // Moves the panel into a screen corner (0 top left, 1 bottom left, 2 top right, 3 bottom
    // right, -1 stays) and stores the corner, brought into -1 … 3, in the Panel setting.
    virtual void PlacePanel(int corner) = 0;
    // The slideshow timer's interval taken from the Time setting again.
    virtual void ApplySlideshowInterval() = 0;
};
