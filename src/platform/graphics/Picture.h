#pragma once

// A picture holds one graphic of any registered class. The registry of file formats maps an
// extension to the graphic class that reads it; loading a file creates the class of the newest
// registration for the file's extension.

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "platform/graphics/Graphic.h"

class QMimeData;
class TBitmap;

struct TFileFormat {
    QString extension; // without the dot, in small letters
    QString description;
    TGraphicClass graphicClass;
};

class TPicture
{
  public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture &) = delete;
    TPicture &operator=(const TPicture &) = delete;

    // The graphic held, or null for an empty picture.
    TGraphic *Graphic() const { return graphic_.get(); }
    // Holds a new graphic of source's class that takes source's picture; null empties the picture.
    void SetGraphic(const TGraphic *source);
    void Assign(const TGraphic *source) { SetGraphic(source); }
    void Assign(const TPicture &source) { SetGraphic(source.Graphic()); }
    // Holds this graphic itself.
    void TakeGraphic(std::unique_ptr<TGraphic> graphic);

    // The graphic as a bitmap: a bitmap (or plug-in bitmap) is returned as it is; any other
    // graphic is replaced by a bitmap converted from it (EConvertError for icons and metafiles,
    // the picture then unchanged); an empty picture gets an empty bitmap.
    TBitmap &Bitmap();

    int Width() const;
    int Height() const;

    // Creates the graphic class of the newest registration for the file's extension (letter case
    // ignored) and loads the file with it. Raises EInvalidGraphic "拡張子 .%s の画像形式は処理でき
    // ません" for an extension with no registration, or the class's own error; a failed load
    // keeps the graphic the picture had.
    void LoadFromFile(const QString &path);
    // Saves the graphic in its own format; an empty picture writes an empty file.
    void SaveToFile(const QString &path) const;

    // The clipboard forms a graphic class reads: image/bmp (an NkDIB image), image/png and Qt's
    // image type (a bitmap), image/x-wmf and image/x-emf (a metafile).
    static bool SupportsClipboardFormat(const QMimeData &data);
    // Loads the first form of the data, in its own order, that a class reads; false when none.
    bool LoadFromClipboardFormat(const QMimeData &data);
    // Puts the graphic on the data; an empty picture puts nothing.
    void SaveToClipboardFormat(QMimeData &data) const;

    std::function<void(TPicture *sender)> OnChange;
    TProgressEvent OnProgress;

    // The registry. Extensions are given without the dot; one entry per call, kept in small
    // letters; lookups ignore letter case and take the newest entry.
    static void RegisterFileFormat(const QString &extension, const QString &description,
                                   TGraphicClass graphicClass);
    static void UnregisterGraphicClass(TGraphicClass graphicClass);
    static TGraphicClass FindGraphicClass(const QString &extension);
    // Newest registration first.
    static std::vector<TFileFormat> FileFormats();
    // "すべてのﾌｧｲﾙ (*.a;*.b)|*.a;*.b|Desc A (*.a)|*.a|..." over every registration, newest first.
    static QString GraphicFilter();

  private:
    void Changed();
    void Adopt(std::unique_ptr<TGraphic> graphic);

    std::unique_ptr<TGraphic> graphic_;
};

// Registers the formats the platform reads itself, so that the filter lists them as dib, jpg,
// jpeg, bmp, ico, emf, wmf. The registry does this by itself the first time it is used; main()
// calls it at start all the same, before the plug-in host registers its formats.
void RegisterBuiltinGraphicFormats();
