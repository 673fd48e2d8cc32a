#pragma once

// A Windows plug-in file as the host sees it: a module whose calls go to the helper under Wine,
// with the plug-in's texts and exports remembered per file (SPIAnswerCache.h), so that a known
// plug-in joins the host without waiting for the helper. The helper is asked to start in the
// background as soon as such a file is opened; the first call the cache cannot answer loads the
// DLL in the helper.

#include <memory>

#include <QString>

#include "spi/SPIModule.h"

// The module of the Windows DLL at the absolute path, or null when Windows plug-ins cannot run
// here (no Wine, no helper) or the DLL does not load. Called on the user-interface thread.
std::unique_ptr<TSPIModule> OpenWindowsPlugin(const QString &path);

// Asks the helper to start in the background, the first time only; returns at once. Safe on
// any thread.
void WarmUpWindowsHelperOnce();

// Writes what this run learnt about Windows plug-ins to the cache file, atomically; nothing
// when it learnt nothing new.
void SaveWindowsPluginAnswers();
