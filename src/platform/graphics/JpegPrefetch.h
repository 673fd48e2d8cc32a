#pragma once

// One JPEG picture decoded ahead on a worker thread: the one named on the command line while the
// program is still starting, later the one the next step is likely to show. The next
// TJPEGImage::LoadFromFile takes the decoded picture when it asks for the same path and the file
// there is still the one that was read; otherwise the picture is decoded as usual. A prefetch that
// fails or goes unused is dropped without a word: the normal load reports any error.

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "platform/LeasedFile.h"
#include "platform/graphics/Bitmap.h"

namespace JpegPrefetch
{

// A decoded picture (24-bit colour, or 8-bit greys) with the file's bytes and, when one was
// asked for, its copy scaled for display (null when none was made). The bytes are empty when
// the file is kept under a lease (source), which gives them again.
struct Picture {
    std::unique_ptr<TBitmap> bitmap;
    QByteArray bytes;
    QImage scaled;
    std::shared_ptr<TLeasedFile> source;

    // The file's bytes, from memory or from the leased file.
    QByteArray FileBytes() const { return source ? source->Bytes() : bytes; }
};

// The size a picture of this size will be shown at, scaled smoothly; an empty size, or the
// picture's own, when it will not be scaled. Called on the worker thread.
using TDisplaySize = std::function<QSize(QSize picture)>;

// True for a path whose extension is .jpg or .jpeg, in any case.
bool IsJpegPath(const QString &path);

enum class TPriority {
    Normal, // the program waits for little else (its start)
    Idle,   // only when the processors have nothing else to do
};

// Starts decoding the file at path when IsJpegPath holds; an earlier prefetch is dropped (its
// worker told to stop early and waited for). Starting the path already being prefetched keeps
// that prefetch. With displaySize the worker also scales the decoded picture to the size it gives,
// unless the picture is asked for before the copy is done.
void Start(const QString &path, TPriority priority = TPriority::Normal,
           TDisplaySize displaySize = {});

// The path being prefetched, or empty.
QString PendingPath();

// Whether the prefetch's worker is done, so that Take would not wait (true when there is none).
bool Finished();

// The copy scaled for display of the picture decoded from path, sharing its pixels, once the
// worker is done and made one; null otherwise. The prefetch stays as it was, and Take later
// hands out this same copy (QImage::cacheKey tells it apart from any other).
QImage ReadyScaledCopy(const QString &path);

// The picture decoded from path, waiting for the worker if it is still busy. None when nothing
// was prefetched for path, the prefetch failed, or the file has changed since it was read
// (device, inode, size or modification time). The prefetch is used up by any call.
std::optional<Picture> Take(const QString &path);

// Drops the prefetch, waiting for its worker.
void Discard();

} // namespace JpegPrefetch
