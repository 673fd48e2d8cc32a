#include "view/SavePicture.h"

#include <utility>

#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Picture.h"
#include "settings/ViewerSettings.h"

TSaveDialog PictureSaveDialog()
{
    TSaveDialog dialog;
    dialog.Filter = QStringLiteral("BMP ﾌｧｲﾙ|*.BMP|JPG ﾌｧｲﾙ|*.JPG");
    dialog.DefaultExt = QStringLiteral("bmp");
    dialog.OverwritePrompt = true;
    return dialog;
}

bool TSaveDialog::Execute()
{
    TSaveRequest request;
    request.initialDir = InitialDir;
    request.fileName = FileName;
    request.filter = Filter;
    request.filterIndex = FilterIndex;
    request.defaultExt = DefaultExt;
    request.overwritePrompt = OverwritePrompt;
    const std::optional<TSaveResult> chosen = Dialogs().SaveFile(request);
    if (!chosen || chosen->path.isEmpty())
        return false;
    FileName = chosen->path;
    FilterIndex = chosen->filterIndex;
    return true;
}

namespace
{

// The picture's graphic as a bitmap of its own size; nothing for an empty picture.
void AssignPicture(TBitmap &bitmap, const TPicture &picture)
{
    if (const TGraphic *graphic = picture.Graphic())
        bitmap.Assign(*graphic);
}

} // namespace

void SavePicture(const TSavePictureJob &job)
{
    job.dialog.InitialDir = job.settings.SaveDir;
    if (!job.dialog.Execute())
        return;
    const QString path = job.dialog.FileName;
    const int entry = job.dialog.FilterIndex;
    if (entry == 1) {
        TBitmap bitmap;
        AssignPicture(bitmap, job.picture);
        job.dialog.DefaultExt = QStringLiteral("bmp");
        bitmap.SaveToFile(path);
        job.refreshList();
    } else if (entry == 2) {
        TJPEGImage jpeg;
        TBitmap bitmap;
        if (job.settings.Jpeg)
            job.askQuality();
        AssignPicture(bitmap, job.picture);
        jpeg.AdoptBitmap(std::move(bitmap));
        jpeg.SetCompressionQuality(job.settings.Quality);
        jpeg.SetProgressiveEncoding(job.settings.Progressive);
        job.dialog.DefaultExt = QStringLiteral("jpg");
        jpeg.SaveToFile(path);
        job.refreshList();
    }
    job.settings.SaveDir = ExtractFilePath(path);
    job.updateButtons();
}
