#pragma once

// The slideshow: whether it runs (Playing), its direction, and the rules of its timer. The timer
// is off while a picture is being shown and on again afterwards only while Playing holds, so each
// interval counts from the moment the previous picture is on screen, and clearing Playing lets a
// running slideshow make one more step before it stops (winding down). A plain class over the
// timer; the control panel's buttons and handlers call it.

#include <cstdint>

#include "platform/ScreenSaver.h"
#include "platform/Timer.h"

// The slideshow timer's interval for a Time setting in half-seconds, kept within 0 … INT_MAX.
int SlideshowInterval(int32_t time);

// Whether the slideshow plays. It reads and assigns as a bool; while it is true the screen is held
// awake (no screen saver, no display power saving), whoever set it.
class TPlaying
{
  public:
    explicit TPlaying(TScreenSaverHold &screenAwake) : screenAwake_(screenAwake) {}
    TPlaying(const TPlaying &) = delete;
    TPlaying &operator=(const TPlaying &other) { return *this = static_cast<bool>(other); }
    TPlaying &operator=(bool playing)
    {
        value_ = playing;
        screenAwake_.SetHeld(playing);
        return *this;
    }
    operator bool() const { return value_; }

  private:
    bool value_ = false;
    TScreenSaverHold &screenAwake_;
};

class TSlideshow
{
  public:
    enum TDirection : int32_t { None = 0, Forward = 1, Backward = 2 };
    enum class TStep { Stay, Next, Back };

    // The timer is on from the start; its ticks step nowhere until a direction is chosen.
    TSlideshow() = default;
    TSlideshow(const TSlideshow &) = delete;
    TSlideshow &operator=(const TSlideshow &) = delete;

    TTimer &Timer() { return timer_; }

  private:
    TScreenSaverHold screenAwake_;

  public:
    // The timer is to run again after each shown picture.
    TPlaying Playing{screenAwake_};
    // 0 none (at start), 1 forward, 2 backward; never reset to none.
    int32_t Direction = None;

    // A slideshow button went down (the slideshow runs that way, the timer on; a timer already on
    // keeps its countdown) or up (it stops, the timer off).
    void Toggle(TDirection direction, bool down);
    // The stop button: not playing, the timer off.
    void Stop();
    // The step a tick asks for.
    TStep Tick() const;

    // Around showing a picture: the timer off before it loads, and on again after it is on screen
    // when the slideshow is playing.
    void PictureLoading();
    void PictureShown();

  private:
    TTimer timer_;
};
