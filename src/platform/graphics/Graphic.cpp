#include "platform/graphics/Graphic.h"

#include "platform/AtomicFile.h"

void TGraphic::LoadFromFile(const QString &path)
{
    TMemoryStream stream;
    stream.LoadFromFile(path);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const QString &path) const
{
    TAtomicFileStream file(path);
    SaveToStream(file);
    file.Commit();
}

void TGraphic::Assign(const TGraphic &source)
{
    CannotAssign(source);
}

void TGraphic::Progress(TProgressStage stage, int percentDone, bool redrawNow, const QRect &changed,
                        const QString &message)
{
    if (OnProgress)
        OnProgress(this, stage, percentDone, redrawNow, changed, message);
}

QImage TGraphic::TakeScaledCopy(const QSize &) const
{
    return {};
}

void TGraphic::SaveToClipboardFormat(QMimeData &) const
{
    throw EInvalidGraphicOperation(
        FormatMessage(QStringLiteral("クリップボードは %s をサポートしていません"), {ClassName()}));
}

void TGraphic::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TGraphic::CannotAssign(const TGraphic &source) const
{
    throw EConvertError(FormatMessage(QStringLiteral("%s を %s に変換できません"),
                                      {source.ClassName(), ClassName()}));
}
