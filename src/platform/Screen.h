#pragma once

#include <optional>

#include <QSize>

// The primary screen's full size in pixels, or the size a test has set.
QSize ScreenSize();
void SetScreenSizeForTesting(std::optional<QSize> size);
