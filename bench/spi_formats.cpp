// The newer formats' plug-ins through the plug-in host, against each format's own command-line
// decoder on the same file, in one run. ZAF_SPI_FORMATS_CASES holds one case a line:
// "FILE<TAB>COMMAND", the command run by the shell with the file in place of %f. The plug-ins
// are those of ZAF_SPI_FORMATS_FOLDER, found as the viewer finds them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "platform/Allocator.h"
#include "spi/LocalMemory.h"
#include "spi/SPIBmp.h"

namespace
{

// Through the host: the plug-in bitmap handed the file's bytes, as the picture window loads a
// file (the plug-ins that declare the extension first).
void loadThroughHost(benchmark::State &state, const QByteArray &bytes, const QString &name)
{
    for (auto _ : state) {
        TSPIBitmap bitmap;
        TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
        bitmap.LoadFromStreamWithName(stream, name);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}

// The format's own tool, as a process: its start is part of what it costs.
void runTool(benchmark::State &state, const std::string &command)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

int main(int argc, char **argv)
{
    TuneAllocatorForPictures();
    LocalMemory::Exports();
    TSPIs host;
    host.Search(qEnvironmentVariable("ZAF_SPI_FORMATS_FOLDER") + QStringLiteral("/*.spi"));
    if (host.Count() == 0) {
        std::fprintf(stderr, "spi_formats: no plug-ins found\n");
        return 1;
    }

    const QStringList cases =
        qEnvironmentVariable("ZAF_SPI_FORMATS_CASES").split(u'\n', Qt::SkipEmptyParts);
    std::vector<QByteArray> contents;
    contents.reserve(std::size_t(cases.size()));
    for (const QString &line : cases) {
        const QStringList parts = line.split(u'\t');
        if (parts.size() != 2)
            continue;
        const QString file = parts[0];
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "spi_formats: cannot read %s\n", qPrintable(file));
            return 1;
        }
        contents.push_back(in.readAll());
        const QByteArray &bytes = contents.back();
        const std::string label = QFile::encodeName(QFileInfo(file).fileName()).toStdString();
        QString tool = parts[1];
        const std::string command =
            QFile::encodeName(tool.replace(QStringLiteral("%f"), "'" + file + "'")).toStdString();
        benchmark::RegisterBenchmark(("host/" + label).c_str(), [&bytes,
                                                                 file](benchmark::State &s) {
            loadThroughHost(s, bytes, file);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tool/" + label).c_str(),
                                     [command](benchmark::State &s) { runTool(s, command); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
