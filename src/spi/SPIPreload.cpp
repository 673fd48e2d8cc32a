#include "spi/SPIPreload.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <QByteArray>
#include <QDir>
#include <QStringList>

#include "spi/SPIs.h"
#include "spi/SPIsElf.h"
#include "spi/SPIsPE.h"
#include "spi/WindowsPlugin.h"

namespace
{

std::thread theWorker;
std::vector<void *> theHandles;

} // namespace

namespace SPIPreload
{

void Start(const QString &folder)
{
    if (theWorker.joinable())
        return;
    // The files the host's search of the folder lists, in the order it loads them.
    const QDir dir(folder);
    QStringList names = SPIFolderFileNames(folder, QStringLiteral("*.spi"));
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    std::vector<QByteArray> paths;
    for (const QString &name : names)
        paths.push_back(dir.absoluteFilePath(name).toUtf8());
    if (paths.empty())
        return;
    theWorker = std::thread([paths = std::move(paths)] {
        for (const QByteArray &path : paths) {
            // The host's own check: a truncated or foreign file would end the process in the
            // loader. A Windows plug-in is the helper's to load: it starts now, in the
            // background, so that it is ready when the first picture of such a format comes.
            const QString name = QString::fromUtf8(path);
            if (!IsLoadableSharedObjectFile(name)) {
                if (IsWindowsPluginFile(name))
                    WarmUpWindowsHelperOnce();
                continue;
            }
            if (void *handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL))
                theHandles.push_back(handle);
        }
    });
}

void Finish()
{
    if (!theWorker.joinable())
        return;
    theWorker.join();
    for (void *handle : theHandles)
        dlclose(handle);
    theHandles.clear();
}

} // namespace SPIPreload
