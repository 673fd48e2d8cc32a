#include "platform/graphics/Picture.h"

#include <algorithm>

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>

#include "platform/AtomicFile.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/NkDib.h"

#include "platform/graphics/Metafile.h"

namespace
{

// The formats the platform reads itself, oldest first, so that the filter lists them as dib,
// jpg, jpeg, bmp, ico, emf, wmf.
std::vector<TFileFormat> BuiltinFormats()
{
    std::vector<TFileFormat> formats;
    formats.push_back(
        {QStringLiteral("wmf"), QStringLiteral("Metafiles"), GraphicClassOf<TMetafile>()});
    formats.push_back(
        {QStringLiteral("emf"), QStringLiteral("Enhanced Metafiles"), GraphicClassOf<TMetafile>()});
    formats.push_back({QStringLiteral("ico"), QStringLiteral("Icons"), GraphicClassOf<TIcon>()});
    formats.push_back(
        {QStringLiteral("bmp"), QStringLiteral("Bitmaps"), GraphicClassOf<TBitmap>()});
    formats.push_back(
        {QStringLiteral("jpeg"), QStringLiteral("JPEG Image File"), GraphicClassOf<TJPEGImage>()});
    formats.push_back(
        {QStringLiteral("jpg"), QStringLiteral("JPEG Image File"), GraphicClassOf<TJPEGImage>()});
    formats.push_back({QStringLiteral("dib"), QStringLiteral("Device Independent Bitmap"),
                       GraphicClassOf<TNkDIB>()});
    return formats;
}

// The registry starts with the built-in formats whoever touches it first, so they are always
// older than any plug-in's.
std::vector<TFileFormat> &Registry()
{
    static std::vector<TFileFormat> formats = BuiltinFormats(); // oldest first
    return formats;
}

QString ExtensionOf(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

const QString kBmpMime = QStringLiteral("image/bmp");
const QString kPngMime = QStringLiteral("image/png");
const QString kQtImageMime = QStringLiteral("application/x-qt-image");
const QString kWmfMime = QStringLiteral("image/x-wmf");
const QString kEmfMime = QStringLiteral("image/x-emf");

// Further image types that Qt's readers decode (image/jpeg, image/gif, ...), pasted as bitmaps.
bool IsQtReadableImageMime(const QString &format)
{
    static const QList<QByteArray> types = QImageReader::supportedMimeTypes();
    return format.startsWith(QLatin1String("image/")) && types.contains(format.toLatin1());
}

bool IsReadableMime(const QString &format)
{
    if (format == kWmfMime || format == kEmfMime)
        return true;
    return format == kBmpMime || format == kPngMime || format == kQtImageMime ||
           IsQtReadableImageMime(format);
}

} // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TPicture::Adopt(std::unique_ptr<TGraphic> graphic)
{
    graphic_ = std::move(graphic);
    if (graphic_) {
        graphic_->OnChange = [this](TGraphic *) { Changed(); };
        graphic_->OnProgress = [this](TGraphic *sender, TProgressStage stage, int percent,
                                      bool redraw, const QRect &rect, const QString &message) {
            if (OnProgress)
                OnProgress(sender, stage, percent, redraw, rect, message);
        };
    }
    Changed();
}

void TPicture::SetGraphic(const TGraphic *source)
{
    if (!source) {
        Adopt(nullptr);
        return;
    }
    if (source == graphic_.get())
        return;
    std::unique_ptr<TGraphic> copy = source->CreateNew();
    copy->Assign(*source);
    Adopt(std::move(copy));
}

void TPicture::TakeGraphic(std::unique_ptr<TGraphic> graphic)
{
    Adopt(std::move(graphic));
}

TBitmap &TPicture::Bitmap()
{
    if (auto *bitmap = dynamic_cast<TBitmap *>(graphic_.get()))
        return *bitmap;
    auto bitmap = std::make_unique<TBitmap>();
    if (graphic_)
        bitmap->Assign(*graphic_);
    TBitmap &result = *bitmap;
    Adopt(std::move(bitmap));
    return result;
}

int TPicture::Width() const
{
    return graphic_ ? graphic_->Width() : 0;
}

int TPicture::Height() const
{
    return graphic_ ? graphic_->Height() : 0;
}

void TPicture::LoadFromFile(const QString &path)
{
    QString extension = ExtensionOf(path);
    TGraphicClass graphicClass = FindGraphicClass(extension);
    if (!graphicClass)
        throw EInvalidGraphic(
            FormatMessage(QStringLiteral("拡張子 .%s の画像形式は処理できません"), {extension}));
    std::unique_ptr<TGraphic> loaded = graphicClass->create();
    loaded->OnProgress = OnProgress;
    loaded->LoadFromFile(path);
    Adopt(std::move(loaded));
}

void TPicture::SaveToFile(const QString &path) const
{
    if (graphic_) {
        graphic_->SaveToFile(path);
        return;
    }
    TAtomicFileStream empty(path);
    empty.Commit();
}

bool TPicture::SupportsClipboardFormat(const QMimeData &data)
{
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(), IsReadableMime);
}

bool TPicture::LoadFromClipboardFormat(const QMimeData &data)
{
    const QStringList formats = data.formats();
    for (const QString &format : formats) {
        if (!IsReadableMime(format))
            continue;
        std::unique_ptr<TGraphic> loaded;
        if (format == kBmpMime) {
            QByteArray bytes = data.data(format);
            TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
            loaded = std::make_unique<TNkDIB>();
            loaded->LoadFromStream(stream);
        } else if (format == kPngMime || format == kQtImageMime || IsQtReadableImageMime(format)) {
            QImage image = format == kQtImageMime ? qvariant_cast<QImage>(data.imageData())
                           : format == kPngMime   ? QImage::fromData(data.data(format), "PNG")
                                                  : QImage::fromData(data.data(format));
            if (image.isNull())
                continue;
            auto bitmap = std::make_unique<TBitmap>();
            bitmap->AssignImage(image);
            loaded = std::move(bitmap);
        } else {
            QByteArray bytes = data.data(format);
            TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
            loaded = std::make_unique<TMetafile>();
            loaded->LoadFromStream(stream);
        }
        if (!loaded)
            continue;
        Adopt(std::move(loaded));
        return true;
    }
    return false;
}

void TPicture::SaveToClipboardFormat(QMimeData &data) const
{
    if (graphic_)
        graphic_->SaveToClipboardFormat(data);
}

void TPicture::RegisterFileFormat(const QString &extension, const QString &description,
                                  TGraphicClass graphicClass)
{
    Registry().push_back({extension.toLower(), description, graphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass graphicClass)
{
    auto &formats = Registry();
    formats.erase(std::remove_if(formats.begin(), formats.end(),
                                 [&](const TFileFormat &format) {
                                     return format.graphicClass == graphicClass;
                                 }),
                  formats.end());
}

TGraphicClass TPicture::FindGraphicClass(const QString &extension)
{
    QString wanted = extension.toLower();
    const auto &formats = Registry();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->extension == wanted)
            return it->graphicClass;
    return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats()
{
    const auto &formats = Registry();
    return std::vector<TFileFormat>(formats.rbegin(), formats.rend());
}

QString TPicture::GraphicFilter()
{
    QStringList patterns;
    QStringList entries;
    for (const TFileFormat &format : FileFormats()) {
        QString pattern = QStringLiteral("*.") + format.extension;
        patterns << pattern;
        entries << format.description + QStringLiteral(" (") + pattern + QStringLiteral(")|") +
                       pattern;
    }
    QString all = patterns.join(QLatin1Char(';'));
    entries.prepend(QStringLiteral("すべてのﾌｧｲﾙ (") + all + QStringLiteral(")|") + all);
    return entries.join(QLatin1Char('|'));
}

void RegisterBuiltinGraphicFormats()
{
    Registry();
}
