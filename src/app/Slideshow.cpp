#include "app/Slideshow.h"

#include <algorithm>
#include <climits>

int SlideshowInterval(int32_t time)
{
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(time) * 500, 0, INT_MAX));
}

void TSlideshow::Toggle(TDirection direction, bool down)
{
    if (down) {
        Direction = direction;
        Playing = true;
        timer_.SetEnabled(true);
    } else {
        Playing = false;
        timer_.SetEnabled(false);
    }
}

void TSlideshow::Stop()
{
    Playing = false;
    timer_.SetEnabled(false);
}

TSlideshow::TStep TSlideshow::Tick() const
{
    switch (Direction) {
    case Forward:
        return TStep::Next;
    case Backward:
        return TStep::Back;
    default:
        return TStep::Stay;
    }
}

void TSlideshow::PictureLoading()
{
    timer_.SetEnabled(false);
}

void TSlideshow::PictureShown()
{
    if (Playing)
        timer_.SetEnabled(true);
}
