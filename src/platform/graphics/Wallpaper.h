#pragma once

// The picture window's wallpaper commands: the style written to the registry store's
// "Control Panel\Desktop" values, the wallpaper file beside the executable, and the
// set-wallpaper call.

#include <QString>

class TPicture;

enum class TWallpaperCommand { Tile, Center, Stretch };

// Writes the two values of a style command in its order: "TileWallpaper" then "WallpaperStyle"
// for tiling and centring, "WallpaperStyle" then "TileWallpaper" for stretching. A store that
// cannot be written raises ERegistryException.
void WriteWallpaperStyle(TWallpaperCommand command);

// "ZAFWallpapar.bmp" in the executable's folder (in the user's data folder when the program's
// folder is not the user's to write).
QString WallpaperFilePath();

// Makes the shown picture the wallpaper in the style the store holds:
// - ".JPG" and ".JPEG": the file decoded from disk and written as a BMP file to
//   WallpaperFilePath(), which becomes the wallpaper;
// - ".BMP": the BMP file itself while the window shows its picture unchanged; after a rotation,
//   a mirroring or a paste the window's picture, written as a BMP file;
// - otherwise the window's picture saved in its graphic's own format to WallpaperFilePath().
// A failing load or save raises its error before the set-wallpaper call.
void SetWallpaperFrom(const QString &currentExt, const QString &currentFile, const TPicture &shown);

// Writes "TileWallpaper" = "1" and "Wallpaper" = "" and removes the wallpaper.
void RemoveWallpaper();
