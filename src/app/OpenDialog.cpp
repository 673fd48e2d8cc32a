#include "app/OpenDialog.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "platform/Paths.h"
#include "platform/graphics/Picture.h"

namespace
{

constexpr int kPreviewSide = 160;

} // namespace

bool TOpenDialog::Execute()
{
    TOpenRequest request;
    request.initialDir = InitialDir;
    request.fileName = FileName;
    request.filter = Filter;
    request.filterIndex = FilterIndex;
    request.preview = Preview;
    const QString chosen = Dialogs().OpenFile(request);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

TPreviewWidget MakePicturePreview(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(kPreviewSide, kPreviewSide);
    label->setAlignment(Qt::AlignCenter);
    TPreviewWidget preview;
    preview.widget = label;
    preview.showFile = [label](const QString &path) {
        label->clear();
        if (path.isEmpty() || !FileExists(path))
            return;
        try {
            TPicture picture;
            picture.LoadFromFile(path);
            if (!picture.Graphic() || picture.Width() <= 0 || picture.Height() <= 0)
                return;
            const QSize size = QSize(picture.Width(), picture.Height())
                                   .scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio);
            QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            picture.Graphic()->Draw(painter, QRect(QPoint(0, 0), image.size()));
            painter.end();
            label->setPixmap(QPixmap::fromImage(image));
        } catch (const std::exception &) {
            // A file the preview cannot read simply shows no preview.
        }
    };
    return preview;
}
