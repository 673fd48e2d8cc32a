#pragma once

// Reading the headers of a file that may be a plug-in, before any loader sees it.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <QString>

// Reads count bytes at offset into buffer; false when they are not all there.
using THeaderReader = std::function<bool(uint64_t offset, void *buffer, std::size_t count)>;

// Opens the file without blocking and, when it is a regular file, gives check a reader of its
// bytes and its size; false for anything else or when the file cannot be opened.
bool CheckFileHeaders(const QString &path,
                      const std::function<bool(const THeaderReader &, uint64_t fileSize)> &check);
