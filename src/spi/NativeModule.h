#pragma once

// A plug-in that is a shared object of this process's kind, loaded with dlopen.

#include <memory>

#include <QString>

#include "spi/SPIModule.h"

// The module of the shared object at the absolute path, or null when the file is not a shared
// object this process can load (checked before the loader sees it) or the loader refuses it.
// The module owns one load of the file and releases it when destroyed.
std::unique_ptr<TSPIModule> OpenNativeModule(const QString &path);
