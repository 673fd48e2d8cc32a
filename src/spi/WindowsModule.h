#pragma once

// 32-bit Windows plug-ins, run by the helper zaf-spi32.exe under Wine. One helper serves every
// Windows plug-in of the process; calls from any thread take turns. A plug-in that crashes or
// hangs ends only the helper: that call is unsuccessful, and the next one starts a new helper
// and loads the plug-ins again.

#include <memory>
#include <optional>

#include <QString>

#include "spi/SPIModule.h"

// The module of a Windows plug-in, or null when Wine or the helper is missing or the helper
// cannot load the file as a plug-in (the caller then takes it as a file that is no library).
// Starts the helper when none runs, waiting for it.
std::unique_ptr<TSPIModule> OpenWindowsModule(const QString &path);

// Whether Windows plug-ins can run here: `wine` on PATH and the helper beside the executable.
bool WindowsPluginsAvailable();

// Starts the helper on a worker thread, when none runs or is starting, and returns at once.
void WarmUpWindowsHelper();

// The text of the last fault that ended a helper, for tests and diagnostics ("" when none).
QString LastWindowsHelperFault();

// The time the last GetPicture or GetPreview took inside the helper, in microseconds.
uint32_t LastWindowsPluginMicros();

// The process id of the running helper (0 when none); a test ends it to see a new one start.
long WindowsHelperProcessId();

// How long the helper may be silent during a call (no answer, no progress) before it is taken
// as hung and ended.
constexpr int kWindowsHelperTimeoutMs = 30000;

struct TWindowsHelperOptions {
    QString helper; // the helper program; default: zaf-spi32.exe beside the executable
    QString prefix; // the Wine prefix; default: $XDG_DATA_HOME/zaf/wine
    int timeoutMs = kWindowsHelperTimeoutMs;
    bool sharedFiles = true; // pictures cross in shared files where the system offers them
};

// Lets a test choose the helper, the prefix and a shorter time-out; nullopt restores the
// defaults. The running helper, if any, is ended.
void SetWindowsHelperForTesting(std::optional<TWindowsHelperOptions> options);
