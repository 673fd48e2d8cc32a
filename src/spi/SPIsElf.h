#pragma once

// Whether a file is a shared object this process can map: checked against its own headers
// before the system's loader sees it, because the loader maps the segments the headers name and
// a file shorter than they say (a truncated copy) ends the process with SIGBUS on first touch.

#include <cstdint>

#include <QString>

#include "spi/FileHeaders.h"

using TElfReader = THeaderReader;

// The headers of a file of fileSize bytes, read through read: an ELF shared object of this
// process's class, byte order and machine, whose program headers and every loadable and dynamic
// segment lie within the file.
bool IsLoadableSharedObject(const TElfReader &read, uint64_t fileSize);

// The same for a file on disk; false for anything but a regular file, opened without blocking.
bool IsLoadableSharedObjectFile(const QString &path);
