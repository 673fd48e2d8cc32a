#include "platform/graphics/Wallpaper.h"

#include "platform/Desktop.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/Picture.h"

namespace
{

const QString kControlPanel = QStringLiteral("Control Panel");
const QString kDesktop = QStringLiteral("Desktop");

void setDeskWallpaper(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, utf8.constData(),
                          SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}

// Whether the BMP file on disk still holds the picture the window shows: not after a rotation,
// a mirroring or a paste, which leave ".BMP" as the extension whatever the file was.
bool showsFileUnchanged(const QString &file, const TGraphic *shown)
{
    if (ExtractFileExt(file).toUpper() != QLatin1String(".BMP") || !shown)
        return false;
    try {
        TBitmap onDisk;
        onDisk.LoadFromFile(file);
        TBitmap inWindow;
        inWindow.Assign(*shown);
        return onDisk.Width() == inWindow.Width() && onDisk.Height() == inWindow.Height() &&
               onDisk.ToImage().convertToFormat(QImage::Format_RGB32) ==
                   inWindow.ToImage().convertToFormat(QImage::Format_RGB32);
    } catch (const Exception &) {
        return false;
    }
}

} // namespace

void WriteWallpaperStyle(TWallpaperCommand command)
{
    TRegIniFile registry(kControlPanel);
    const QString tile = QStringLiteral("TileWallpaper");
    const QString style = QStringLiteral("WallpaperStyle");
    switch (command) {
    case TWallpaperCommand::Tile:
        registry.WriteString(kDesktop, tile, QStringLiteral("1"));
        registry.WriteString(kDesktop, style, QStringLiteral("0"));
        break;
    case TWallpaperCommand::Center:
        registry.WriteString(kDesktop, tile, QStringLiteral("0"));
        registry.WriteString(kDesktop, style, QStringLiteral("0"));
        break;
    case TWallpaperCommand::Stretch:
        registry.WriteString(kDesktop, style, QStringLiteral("2"));
        registry.WriteString(kDesktop, tile, QStringLiteral("0"));
        break;
    }
}

QString WallpaperFilePath()
{
    return OwnFilePath(QStringLiteral("ZAFWallpapar.bmp"), OwnFileKind::Data);
}

void SetWallpaperFrom(const QString &currentExt, const QString &currentFile, const TPicture &shown)
{
    const QString path = WallpaperFilePath();
    if (currentExt == QLatin1String(".JPG") || currentExt == QLatin1String(".JPEG")) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(currentFile);
        TBitmap bitmap;
        bitmap.Assign(jpeg);
        bitmap.SaveToFile(path);
        setDeskWallpaper(path);
        return;
    }
    if (currentExt == QLatin1String(".BMP")) {
        if (showsFileUnchanged(currentFile, shown.Graphic())) {
            setDeskWallpaper(currentFile);
            return;
        }
        // The picture as the window shows it; one that has no bitmap form (a pasted metafile)
        // goes out in its own format below.
        const TGraphic *graphic = shown.Graphic();
        if (graphic && !dynamic_cast<const TMetafile *>(graphic)) {
            TBitmap bitmap;
            bitmap.Assign(*graphic);
            bitmap.SaveToFile(path);
            setDeskWallpaper(path);
            return;
        }
    }
    shown.SaveToFile(path);
    setDeskWallpaper(path);
}

void RemoveWallpaper()
{
    TRegIniFile registry(kControlPanel);
    registry.WriteString(kDesktop, QStringLiteral("TileWallpaper"), QStringLiteral("1"));
    registry.WriteString(kDesktop, QStringLiteral("Wallpaper"), QString());
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}
