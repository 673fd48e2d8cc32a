#pragma once

// The base of every picture class: a size, an empty state, drawing into a rectangle, loading and
// saving through files and streams, assignment between classes, and a progress event.

#include <functional>
#include <memory>

#include <QImage>
#include <QRect>
#include <QString>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

class QMimeData;
class QPainter;
class TBitmap;
class TGraphic;

// The identity of a graphic class for the format registry: its name, a factory that makes an
// empty graphic of the class, and a test whether a graphic is of the class (or derived from it).
struct TGraphicClassInfo {
    QString className;
    std::unique_ptr<TGraphic> (*create)();
    bool (*isInstance)(const TGraphic &graphic);
};
using TGraphicClass = const TGraphicClassInfo *;

// The one descriptor of class T, e.g. GraphicClassOf<TBitmap>(). T needs a default constructor.
template <class T> TGraphicClass GraphicClassOf();

enum class TProgressStage { psStarting, psRunning, psEnding };

// Sender, stage, percent done, redraw now, the rectangle that changed, a message.
using TProgressEvent =
    std::function<void(TGraphic *sender, TProgressStage stage, int percentDone, bool redrawNow,
                       const QRect &changed, const QString &message)>;

class TGraphic
{
  public:
    virtual ~TGraphic() = default;
    TGraphic(const TGraphic &) = delete;
    TGraphic &operator=(const TGraphic &) = delete;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;

    // Draws the whole graphic scaled into dest.
    virtual void Draw(QPainter &painter, const QRect &dest) const = 0;

    // Loading replaces the graphic only when it succeeds; a failure raises EInvalidGraphic (or a
    // stream error) and leaves the graphic as it was.
    virtual void LoadFromFile(const QString &path);
    virtual void LoadFromStream(TStream &stream) = 0;
    // Writes the whole file beside the target and then puts it in the target's place, so that a
    // failed save leaves an existing file as it was.
    virtual void SaveToFile(const QString &path) const;
    virtual void SaveToStream(TStream &stream) const = 0;

    // Takes the picture of another graphic; raises EConvertError where no conversion exists.
    virtual void Assign(const TGraphic &source);

    // The pixel rows behind the graphic: the bitmap itself, or the decoded picture a JPEG or
    // NkDIB image holds. Null for graphics that are drawn rather than stored as pixels (icons,
    // metafiles).
    virtual const TBitmap *Pixels() const { return nullptr; }
    // The picture already scaled smoothly to size for display (the pixels of SmoothScaledInBands
    // of Pixels()), when its loader made one ahead; handed out once. Null otherwise; asking for
    // another size drops it.
    virtual QImage TakeScaledCopy(const QSize &size) const;

    // A new empty graphic of the same class.
    virtual std::unique_ptr<TGraphic> CreateNew() const = 0;

    // The class name, as in messages ("TBitmap", "TIcon", ...).
    virtual QString ClassName() const = 0;

    // Puts the graphic on the clipboard's data in its class's clipboard form. Raises
    // EInvalidGraphicOperation for a class that has none.
    virtual void SaveToClipboardFormat(QMimeData &data) const;

    TProgressEvent OnProgress;
    // Called after the picture of the graphic changed (load, assign, resize, conversion).
    std::function<void(TGraphic *sender)> OnChange;

  protected:
    TGraphic() = default;
    void Progress(TProgressStage stage, int percentDone, bool redrawNow, const QRect &changed,
                  const QString &message = {});
    [[noreturn]] void CannotAssign(const TGraphic &source) const;
    void Changed();
};

template <class T> TGraphicClass GraphicClassOf()
{
    static const TGraphicClassInfo info{
        T().ClassName(), []() -> std::unique_ptr<TGraphic> { return std::make_unique<T>(); },
        [](const TGraphic &graphic) { return dynamic_cast<const T *>(&graphic) != nullptr; }};
    return &info;
}
