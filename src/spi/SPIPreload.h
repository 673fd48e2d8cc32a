#pragma once

// Loading the plug-in files of a folder ahead, on a worker thread, while the program starts.
// Only the dynamic loader's work is done ahead (mapping, relocating, the libraries the plug-ins
// need), and the helper for Windows plug-ins is started when the folder has one: the host still
// loads, asks and registers every plug-in itself, in its own order, and its loads of a file
// loaded ahead only find the file in memory, or wait for the loader.

#include <QString>

namespace SPIPreload
{

// Starts loading every *.spi file of the folder on a worker thread.
void Start(const QString &folder);

// Waits for the worker and releases its loads; plug-ins the host keeps stay loaded by the host's.
void Finish();

} // namespace SPIPreload
