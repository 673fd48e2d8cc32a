// Refreshing the hidden file list of a folder of 100,000 names, as the folder-change handler does.
// The folder comes from ZAF_FILE_LIST_DIR (bench/run_file_list.sh makes it); without it a folder
// is made in the temporary folder and removed afterwards.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "platform/FileListBox.h"

namespace
{

// The mask the control panel builds from the registered picture formats.
const QString PictureMask =
    QStringLiteral("*.bmp;*.dib;*.ico;*.emf;*.wmf;*.jpg;*.jpeg;*.png;*.gif;*.tif;*.tiff;*.webp");

QString benchFolder()
{
    static QTemporaryDir scratch;
    QByteArray given = qgetenv("ZAF_FILE_LIST_DIR");
    if (!given.isEmpty())
        return QString::fromLocal8Bit(given);
    static const char *const patterns[] = {"IMG_%06d.JPG", "photo %d.jpg", "Scan_%d.png",
                                           "画像%d.jpeg", "notes%d.txt"};
    for (int i = 0; i < 100000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, patterns[i % 5], i);
        QFile(scratch.filePath(QString::fromUtf8(name))).open(QIODevice::WriteOnly);
    }
    return scratch.path();
}

void FileListRefresh(benchmark::State &state)
{
    TFileListBox list;
    list.SetDirectory(benchFolder());
    list.SetMask(state.range(0) ? PictureMask : QStringLiteral("*.*"));
    for (auto _ : state) {
        list.Update();
        benchmark::DoNotOptimize(list.Count());
    }
    state.counters["items"] = list.Count();
}

} // namespace

BENCHMARK(FileListRefresh)->Arg(1)->Arg(0)->ArgName("picture_mask")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
