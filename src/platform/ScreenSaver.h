#pragma once

// Keeps the screen awake while a slideshow plays: the desktop's screen saver and the display's
// power saving are held off while the hold is on, and given back when it ends or the holder
// goes. The desktop's own inhibit service (org.freedesktop.ScreenSaver on the session bus) is
// asked where one runs; otherwise the X server's screen saver and power-saving timers are
// suspended for this client.

#include <cstdint>

class TScreenSaverHold
{
  public:
    TScreenSaverHold() = default;
    ~TScreenSaverHold();
    TScreenSaverHold(const TScreenSaverHold &) = delete;
    TScreenSaverHold &operator=(const TScreenSaverHold &) = delete;

    // Turning the hold on twice, or off when it is off, changes nothing.
    void SetHeld(bool held);
    bool Held() const { return held_; }

  private:
    void take();
    void release();

    bool held_ = false;
    uint32_t desktopCookie_ = 0; // the inhibit service's cookie, 0 when it was not used
    bool xSuspended_ = false;
};
