#include "platform/graphics/Clipboard.h"

#include <cstdint>
#include <memory>

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include "platform/Paths.h"
#include "platform/Streams.h"
#include "platform/X11Selection.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/Picture.h"

namespace
{

const QString kBmpMime = QStringLiteral("image/bmp");
const QString kPngMime = QStringLiteral("image/png");
const QString kQtImageMime = QStringLiteral("application/x-qt-image");
const QByteArray kHandOverMagic = QByteArrayLiteral("ZAFCLIP1");
// The keeper needs a moment to start; a clipboard not taken by then is left to go with us.
constexpr int kHandOverWaitMs = 5000;
constexpr int kPollMs = 50;

QByteArray bmpBytes(const TGraphic &graphic)
{
    TBitmap bitmap;
    bitmap.Assign(graphic);
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    return QByteArray(reinterpret_cast<const char *>(stream.Memory()), qsizetype(stream.Size()));
}

QByteArray renderedPng(const TGraphic &graphic)
{
    QImage image(graphic.Width(), graphic.Height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        graphic.Draw(painter, image.rect());
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The forms of ours that let ordinary programs paste what the class's own form does not offer
// them: a bitmap as a BMP file, a metafile drawn into a PNG.
void addPlainForms(const TGraphic *graphic, QMimeData &data)
{
    if (!graphic || graphic->Empty())
        return;
    if (dynamic_cast<const TMetafile *>(graphic)) {
        if (!data.hasFormat(kPngMime))
            data.setData(kPngMime, renderedPng(*graphic));
        return;
    }
    if (data.hasFormat(kPngMime) && !data.hasFormat(kBmpMime))
        data.setData(kBmpMime, bmpBytes(*graphic));
}

void appendNumber(QByteArray &bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xff));
}

bool readNumber(const QByteArray &bytes, qsizetype &position, std::uint32_t &value)
{
    if (bytes.size() - position < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(bytes[position + i])) << (8 * i);
    position += 4;
    return true;
}

bool readBlock(const QByteArray &bytes, qsizetype &position, QByteArray &block)
{
    std::uint32_t size = 0;
    if (!readNumber(bytes, position, size) || std::uint64_t(bytes.size() - position) < size)
        return false;
    block = bytes.mid(position, qsizetype(size));
    position += qsizetype(size);
    return true;
}

bool &handOverArranged()
{
    static bool arranged = false;
    return arranged;
}

} // namespace

TClipboard &Clipboard()
{
    static TClipboard clipboard;
    return clipboard;
}

QString ClipboardKeeperPath()
{
    return IncludeTrailingPathDelimiter(ExeDir()) + QStringLiteral("zaf-clipkeeper");
}

void TClipboard::Assign(const TPicture &picture)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto data = std::make_unique<QMimeData>();
    picture.SaveToClipboardFormat(*data);
    addPlainForms(picture.Graphic(), *data);
    clipboard->setMimeData(data.release());
    if (!handOverArranged()) {
        handOverArranged() = true;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, KeepClipboardAfterExit);
    }
}

bool TClipboard::HasPicture() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && TPicture::SupportsClipboardFormat(*data);
}

bool TClipboard::HasImage() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasImage();
}

bool TClipboard::LoadPicture(TPicture &picture) const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && picture.LoadFromClipboardFormat(*data);
}

QByteArray EncodeClipboardData(const QMimeData &data)
{
    QByteArray bytes = kHandOverMagic;
    const QStringList formats = data.formats();
    appendNumber(bytes, std::uint32_t(formats.size()));
    for (const QString &format : formats) {
        const QByteArray name = format.toUtf8();
        // Qt's own image type is a picture object, not bytes: it travels as PNG.
        QByteArray content;
        if (format == kQtImageMime) {
            QBuffer buffer(&content);
            buffer.open(QIODevice::WriteOnly);
            qvariant_cast<QImage>(data.imageData()).save(&buffer, "PNG");
        } else {
            content = data.data(format);
        }
        appendNumber(bytes, std::uint32_t(name.size()));
        bytes += name;
        appendNumber(bytes, std::uint32_t(content.size()));
        bytes += content;
    }
    return bytes;
}

QMimeData *DecodeClipboardData(const QByteArray &bytes)
{
    if (!bytes.startsWith(kHandOverMagic))
        return nullptr;
    qsizetype position = kHandOverMagic.size();
    std::uint32_t count = 0;
    if (!readNumber(bytes, position, count))
        return nullptr;
    auto data = std::make_unique<QMimeData>();
    for (std::uint32_t i = 0; i < count; ++i) {
        QByteArray name;
        QByteArray content;
        if (!readBlock(bytes, position, name) || !readBlock(bytes, position, content))
            return nullptr;
        const QString format = QString::fromUtf8(name);
        if (format == kQtImageMime)
            data->setImageData(QImage::fromData(content, "PNG"));
        else
            data->setData(format, content);
    }
    if (position != bytes.size())
        return nullptr;
    return data.release();
}

void KeepClipboardAfterExit()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard->mimeData();
    if (!clipboard->ownsClipboard() || !data || data->formats().isEmpty())
        return;
    // A clipboard manager takes the data itself when Qt's clipboard goes away (SAVE_TARGETS).
    if (X11SelectionHasOwner("CLIPBOARD_MANAGER"))
        return;
    const QString keeper = ClipboardKeeperPath();
    if (!QFileInfo(keeper).isExecutable())
        return;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zaf-clipboard-XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        return;
    const QByteArray bytes = EncodeClipboardData(*data);
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    const unsigned long ours = X11SelectionOwner("CLIPBOARD");
    if (!written || !QProcess::startDetached(keeper, {file.fileName()})) {
        file.remove();
        return;
    }
    // Until the keeper owns the clipboard, so that no program finds it empty in between. The X
    // server is asked, since Qt's own notice of a new owner does not always come.
    QEventLoop wait;
    QTimer poll;
    QDeadlineTimer deadline(kHandOverWaitMs);
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (X11SelectionOwner("CLIPBOARD") != ours || deadline.hasExpired())
            wait.quit();
    });
    poll.start(kPollMs);
    wait.exec();
}
