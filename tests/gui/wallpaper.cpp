// The wallpaper commands: the registry store's values in their order, the file that becomes the
// wallpaper, and the failures that stop before the desktop is told.

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>

#include "platform/Desktop.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/Wallpaper.h"
#include "spi/SPIBmp.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

// A 7 × 5 picture of distinct colours, so any change of place or order shows.
QImage Pattern(int shift = 0)
{
    QImage image(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(30 * x + shift, 40 * y, 200 - 20 * x));
    return image;
}

QImage AsRgb32(const TBitmap &bitmap)
{
    // A copy: the bitmap's own rows go with it.
    return bitmap.ToImage().convertToFormat(QImage::Format_RGB32).copy();
}

QImage LoadBmp(const QString &path)
{
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
    return AsRgb32(bitmap);
}

class Wallpaper : public testing::Test
{
  protected:
    Sandbox sandbox;
    std::vector<QStringList> calls; // the desktop's commands, program first

    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", sandbox.file(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", sandbox.file(QStringLiteral("data")).toUtf8());
        SetExePathForTesting(sandbox.file(QStringLiteral("zaf")));
        SetDesktopKindForTesting(TDesktopKind::Gnome);
        SetCommandRunnerForTesting([this](const QString &program, const QStringList &arguments) {
            calls.push_back(QStringList{program} + arguments);
            return std::optional<QString>(QString());
        });
    }

    void TearDown() override
    {
        SetCommandRunnerForTesting(nullptr);
        SetDesktopKindForTesting(std::nullopt);
        SetExePathForTesting(std::nullopt);
    }

    // The lines of the store's "Control Panel\Desktop" section, in the file's order.
    QStringList DesktopValues() const
    {
        const QStringList lines =
            QString::fromUtf8(readFile(RegistryStorePath())).split(u'\n', Qt::SkipEmptyParts);
        QStringList values;
        bool inSection = false;
        for (const QString &line : lines) {
            if (line.startsWith(u'['))
                inSection = line.compare(QStringLiteral("[Control Panel\\Desktop]"),
                                         Qt::CaseInsensitive) == 0;
            else if (inSection)
                values << line;
        }
        return values;
    }

    // The value gsettings was last given for a key of GNOME's background.
    QString GnomeKey(const QString &key) const
    {
        QString value = QStringLiteral("(not set)");
        for (const QStringList &call : calls)
            if (call.size() == 5 && call[0] == QLatin1String("gsettings") && call[3] == key)
                value = call[4];
        return value;
    }

    QString WallpaperFile() const { return sandbox.file(QStringLiteral("ZAFWallpapar.bmp")); }

    QString SaveBmp(const QString &name, const QImage &image) const
    {
        TBitmap bitmap;
        bitmap.AssignImage(image);
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        const QString path = sandbox.file(name);
        bitmap.SaveToFile(path);
        return path;
    }

    QString SaveJpeg(const QString &name) const
    {
        const QString path = sandbox.file(name);
        QImage(Pattern()).scaled(40, 30).save(path, "JPEG", 90);
        return path;
    }
};

QString FileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

struct StyleCase {
    const char *name;
    std::function<void(const QString &bmp, const TPicture &shown)> command;
    QStringList stored;  // values in the store before the command, as "Name=value"
    QStringList written; // the section afterwards, {bmp} standing for the shown file's path
    const char *pictureOptions;
};

class WallpaperStyle : public Wallpaper, public testing::WithParamInterface<StyleCase>
{
};

TEST_P(WallpaperStyle, StoreHoldsTheValuesInTheCommandsOrder)
{
    const StyleCase &row = GetParam();
    for (const QString &value : row.stored)
        TRegIniFile(QStringLiteral("Control Panel"))
            .WriteString(QStringLiteral("Desktop"), value.section(u'=', 0, 0),
                         value.section(u'=', 1));
    const QString bmp = SaveBmp(QStringLiteral("shown.bmp"), Pattern());
    TPicture shown;
    shown.LoadFromFile(bmp);

    row.command(bmp, shown);

    QStringList expected = row.written;
    expected.replaceInStrings(QStringLiteral("{bmp}"), bmp);
    EXPECT_EQ(DesktopValues(), expected);
    EXPECT_EQ(GnomeKey(QStringLiteral("picture-options")), row.pictureOptions);
}

const auto setShown = [](const QString &bmp, const TPicture &shown) {
    SetWallpaperFrom(QStringLiteral(".BMP"), bmp, shown);
};

INSTANTIATE_TEST_SUITE_P(
    Commands, WallpaperStyle,
    testing::Values(StyleCase{"Tile",
                              [](const QString &bmp, const TPicture &shown) {
                                  WriteWallpaperStyle(TWallpaperCommand::Tile);
                                  setShown(bmp, shown);
                              },
                              {},
                              {"TileWallpaper=sz:1", "WallpaperStyle=sz:0", "Wallpaper=sz:{bmp}"},
                              "wallpaper"},
                    StyleCase{"Center",
                              [](const QString &bmp, const TPicture &shown) {
                                  WriteWallpaperStyle(TWallpaperCommand::Center);
                                  setShown(bmp, shown);
                              },
                              {},
                              {"TileWallpaper=sz:0", "WallpaperStyle=sz:0", "Wallpaper=sz:{bmp}"},
                              "centered"},
                    StyleCase{"Stretch",
                              [](const QString &bmp, const TPicture &shown) {
                                  WriteWallpaperStyle(TWallpaperCommand::Stretch);
                                  setShown(bmp, shown);
                              },
                              {},
                              {"WallpaperStyle=sz:2", "TileWallpaper=sz:0", "Wallpaper=sz:{bmp}"},
                              "stretched"},
                    StyleCase{"NoneKeepsTheStyle",
                              [](const QString &, const TPicture &) { RemoveWallpaper(); },
                              {"WallpaperStyle=2", "TileWallpaper=0", "Wallpaper=/old.bmp"},
                              {"WallpaperStyle=sz:2", "TileWallpaper=sz:1", "Wallpaper=sz:"},
                              "none"}),
    [](const testing::TestParamInfo<StyleCase> &info) { return std::string(info.param.name); });

TEST_F(Wallpaper, ShownBmpBecomesTheWallpaperItselfAndNoFileIsWritten)
{
    const QString bmp = SaveBmp(QStringLiteral("shown.bmp"), Pattern());
    TPicture shown;
    shown.LoadFromFile(bmp);
    SetWallpaperFrom(QStringLiteral(".BMP"), bmp, shown);
    EXPECT_FALSE(QFile::exists(WallpaperFile()));
    EXPECT_EQ(GnomeKey(QStringLiteral("picture-uri")), FileUri(bmp));
    EXPECT_EQ(GnomeKey(QStringLiteral("picture-uri-dark")), FileUri(bmp));
}

// What the window shows, the extension the panel holds, and the pixels the wallpaper file must
// hold then.
struct SourceCase {
    const char *name;
    std::function<QString(Wallpaper &test, TPicture &shown, QImage &expected)> prepare;
    const char *currentExt;
};

class WallpaperFileWritten : public Wallpaper, public testing::WithParamInterface<SourceCase>
{
  public:
    QString Bmp(const QString &name, const QImage &image) const { return SaveBmp(name, image); }
    QString Jpeg(const QString &name) const { return SaveJpeg(name); }
};

TEST_P(WallpaperFileWritten, WithThePixelsAsShown)
{
    const SourceCase &row = GetParam();
    TPicture shown;
    QImage expected;
    const QString currentFile = row.prepare(*this, shown, expected);

    SetWallpaperFrom(QString::fromLatin1(row.currentExt), currentFile, shown);

    ASSERT_TRUE(QFile::exists(WallpaperFile()));
    EXPECT_TRUE(readFile(WallpaperFile()).startsWith("BM"));
    EXPECT_EQ(LoadBmp(WallpaperFile()), expected);
    EXPECT_EQ(GnomeKey(QStringLiteral("picture-uri")), FileUri(WallpaperFile()));
    EXPECT_EQ(TRegIniFile(QStringLiteral("Control Panel"))
                  .ReadString(QStringLiteral("Desktop"), QStringLiteral("Wallpaper"), QString()),
              WallpaperFile());
}

QImage DecodedJpeg(const QString &path)
{
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    return AsRgb32(jpeg.Bitmap());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WallpaperFileWritten,
    testing::Values(SourceCase{"JpgDecodedFromDisk",
                               [](Wallpaper &test, TPicture &shown, QImage &expected) {
                                   const QString jpg =
                                       static_cast<WallpaperFileWritten &>(test).Jpeg(
                                           QStringLiteral("photo.jpg"));
                                   expected = DecodedJpeg(jpg);
                                   // The window's picture plays no part: a zoom may have replaced
                                   // it.
                                   TBitmap other;
                                   other.AssignImage(Pattern(9));
                                   shown.Assign(&other);
                                   return jpg;
                               },
                               ".JPG"},
                    SourceCase{"JpegLikeJpg",
                               [](Wallpaper &test, TPicture &shown, QImage &expected) {
                                   const QString path =
                                       static_cast<WallpaperFileWritten &>(test).Jpeg(
                                           QStringLiteral("photo.jpeg"));
                                   expected = DecodedJpeg(path);
                                   shown.LoadFromFile(path);
                                   return path;
                               },
                               ".JPEG"},
                    SourceCase{"PluginPictureSavedAsBmp",
                               [](Wallpaper &, TPicture &shown, QImage &expected) {
                                   TBitmap bitmap;
                                   bitmap.AssignImage(Pattern());
                                   auto picture = std::make_unique<TSPIBitmap>();
                                   picture->Assign(bitmap);
                                   shown.TakeGraphic(std::move(picture));
                                   expected = Pattern();
                                   return QStringLiteral("/pictures/shown.png");
                               },
                               ".PNG"},
                    SourceCase{"RotatedBmpAsShown",
                               [](Wallpaper &test, TPicture &shown, QImage &expected) {
                                   const QString bmp =
                                       static_cast<WallpaperFileWritten &>(test).Bmp(
                                           QStringLiteral("shown.bmp"), Pattern());
                                   expected = Pattern().transformed(QTransform().rotate(90));
                                   TBitmap rotated;
                                   rotated.AssignImage(expected);
                                   shown.Assign(&rotated);
                                   return bmp;
                               },
                               ".BMP"},
                    SourceCase{"PastedOverJpgAsShown",
                               [](Wallpaper &test, TPicture &shown, QImage &expected) {
                                   const QString jpg =
                                       static_cast<WallpaperFileWritten &>(test).Jpeg(
                                           QStringLiteral("photo.jpg"));
                                   expected = Pattern(5);
                                   TBitmap pasted;
                                   pasted.AssignImage(expected);
                                   shown.Assign(&pasted);
                                   return jpg;
                               },
                               ".BMP"}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

// Each failure stops before the set-wallpaper call: the desktop hears nothing and the store's
// "Wallpaper" value stays as it was.
struct FailureCase {
    const char *name;
    std::function<void(Wallpaper &test)> run;
    bool storeReadable = true;
};

class WallpaperFailure : public Wallpaper, public testing::WithParamInterface<FailureCase>
{
  public:
    QString Path(const QString &name) const { return sandbox.file(name); }
    void Write(const QString &name, const QByteArray &bytes) const { sandbox.write(name, bytes); }
};

TEST_P(WallpaperFailure, RaisesAndTellsTheDesktopNothing)
{
    TRegIniFile(QStringLiteral("Control Panel"))
        .WriteString(QStringLiteral("Desktop"), QStringLiteral("Wallpaper"),
                     QStringLiteral("/before.bmp"));
    EXPECT_THROW(GetParam().run(*this), Exception);
    EXPECT_TRUE(calls.empty());
    if (GetParam().storeReadable) {
        EXPECT_EQ(
            TRegIniFile(QStringLiteral("Control Panel"))
                .ReadString(QStringLiteral("Desktop"), QStringLiteral("Wallpaper"), QString()),
            QStringLiteral("/before.bmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WallpaperFailure,
    testing::Values(
        FailureCase{"JpegThatDoesNotLoad",
                    [](Wallpaper &test) {
                        auto &self = static_cast<WallpaperFailure &>(test);
                        self.Write(QStringLiteral("broken.jpg"), QByteArray("\xff\xd8\xff\xe0", 4));
                        TPicture shown;
                        SetWallpaperFrom(QStringLiteral(".JPG"),
                                         self.Path(QStringLiteral("broken.jpg")), shown);
                    }},
        FailureCase{"SaveThatFails",
                    [](Wallpaper &test) {
                        auto &self = static_cast<WallpaperFailure &>(test);
                        // Neither the program's folder nor the user's data folder exists
                        // or can be made.
                        self.Write(QStringLiteral("plain"), "a file, not a folder");
                        SetExePathForTesting(self.Path(QStringLiteral("plain/zaf")));
                        qputenv("XDG_DATA_HOME", self.Path(QStringLiteral("plain/data")).toUtf8());
                        TBitmap bitmap;
                        bitmap.AssignImage(Pattern());
                        TPicture shown;
                        shown.Assign(&bitmap);
                        SetWallpaperFrom(QStringLiteral(".PNG"), QStringLiteral("/a.png"), shown);
                    }},
        FailureCase{"StoreThatCannotBeWritten",
                    [](Wallpaper &test) {
                        auto &self = static_cast<WallpaperFailure &>(test);
                        // The store's folder is a plain file here.
                        QFile::remove(RegistryStorePath());
                        QDir(self.Path(QStringLiteral("config"))).removeRecursively();
                        self.Write(QStringLiteral("config"), "not a folder");
                        RemoveWallpaper();
                    },
                    false}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

} // namespace
