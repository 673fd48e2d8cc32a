#pragma once

// A window that is made the first time it is reached rather than while the program starts: the
// global that names it answers `->` and stands for the window's pointer as a plain form global
// does, making the window then with the maker it was given. Destroy deletes a window that was
// made and forgets the maker, so nothing is made after the program's windows are gone.

#include <functional>
#include <utility>

template <class TWindow> class TFormOnDemand
{
  public:
    TFormOnDemand() = default;
    TFormOnDemand(const TFormOnDemand &) = delete;
    TFormOnDemand &operator=(const TFormOnDemand &) = delete;

    void SetMaker(std::function<TWindow *()> maker) { maker_ = std::move(maker); }

    // The window, made now if it has not been; nullptr without a maker.
    TWindow *Get()
    {
        if (!window_ && maker_)
            window_ = maker_();
        return window_;
    }
    TWindow *operator->() { return Get(); }
    operator TWindow *() { return Get(); }

    // Whether the window has been made; never makes it.
    bool Made() const { return window_ != nullptr; }

    void Destroy()
    {
        maker_ = nullptr;
        delete window_;
        window_ = nullptr;
    }

  private:
    std::function<TWindow *()> maker_;
    TWindow *window_ = nullptr;
};
