#pragma once

// Whether a file is a 32-bit Windows DLL, the kind of plug-in the helper under Wine runs. Only
// the headers that tell the kind are checked; the loader under Wine checks the rest, out of this
// process.

#include <cstdint>

#include <QString>

#include "spi/FileHeaders.h"

using TPEReader = THeaderReader;

// The headers of a file of fileSize bytes, read through read: an MS-DOS header whose pointer to
// the new header lies within the file, the "PE\0\0" signature, a file header for the i386
// machine marked as a DLL, and a PE32 optional header within the file.
bool IsWindowsPlugin(const TPEReader &read, uint64_t fileSize);

// The same for a file on disk; false for anything but a regular file, opened without blocking.
bool IsWindowsPluginFile(const QString &path);
