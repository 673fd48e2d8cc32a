// A Windows plug-in under Wine through the helper: a large picture from the host's call to the
// bitmap in the viewer, against the same plug-in's GetPicture as the helper times it, in one run;
// the warm round trip of IsSupported; the helper's start in an existing prefix (with Wine's server
// running and without) and in a new one. ZAF_SPI32_PLUGIN names the plug-in, ZAF_SPI32_FILE the
// picture, ZAF_SPI32_HELPER the helper, ZAF_SPI32_PREFIX the prefix to use and ZAF_SPI32_NEW_PREFIX
// a folder for a new one.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include "platform/Allocator.h"
#include "platform/Streams.h"
#include "spi/LocalMemory.h"
#include "spi/SPIBmp.h"
#include "spi/SPIs.h"
#include "spi/WindowsModule.h"

namespace
{

TWindowsHelperOptions options(const QString &prefix)
{
    TWindowsHelperOptions chosen;
    chosen.helper = qEnvironmentVariable("ZAF_SPI32_HELPER");
    chosen.prefix = prefix;
    chosen.timeoutMs = 120000;
    return chosen;
}

// As the picture window loads a file: the plug-in bitmap handed the file's bytes in memory asks
// the host's Windows plug-in (IsSupported, GetPictureInfo, GetPicture) and makes its bitmap.
void pictureThroughHost(benchmark::State &state, const QByteArray &bytes, const QString &name)
{
    for (auto _ : state) {
        TSPIBitmap bitmap;
        TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
        bitmap.LoadFromStreamWithName(stream, name);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}

// The plug-in's own GetPicture, as the helper times it around the call.
void pictureInHelper(benchmark::State &state, TSPIModule &module, const QByteArray &bytes)
{
    for (auto _ : state) {
        TLocalBlock info, bits;
        if (module.GetPicture(bytes.constData(), int32_t(bytes.size()), 1, info.Out(), bits.Out(),
                              nullptr, 0) != 0) {
            state.SkipWithError("the plug-in cannot read the file");
            return;
        }
        state.SetIterationTime(LastWindowsPluginMicros() / 1e6);
    }
}

void isSupportedRoundTrip(benchmark::State &state, TSPIModule &module, const QByteArray &bytes)
{
    QByteArray probe = bytes.left(2048);
    probe.resize(2048, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(module.IsSupported("/pictures/picture.wpm", probe.constData()));
}

// The helper started and the plug-in loaded, with the prefix there already.
void startInPrefix(benchmark::State &state, const QString &plugin, const QString &prefix)
{
    for (auto _ : state) {
        SetWindowsHelperForTesting(options(prefix));
        if (!OpenWindowsModule(plugin)) {
            state.SkipWithError("the helper did not start");
            return;
        }
    }
}

// The same when Wine's server of the prefix is not running yet (the first Windows plug-in of a
// session).
void startWithoutServer(benchmark::State &state, const QString &plugin, const QString &prefix)
{
    for (auto _ : state) {
        state.PauseTiming();
        SetWindowsHelperForTesting(std::nullopt);
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), prefix);
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        server.waitForFinished();
        state.ResumeTiming();
        SetWindowsHelperForTesting(options(prefix));
        if (!OpenWindowsModule(plugin)) {
            state.SkipWithError("the helper did not start");
            return;
        }
    }
}

// The same with a prefix that Wine makes first.
void startInNewPrefix(benchmark::State &state, const QString &plugin, const QString &folder)
{
    int serial = 0;
    for (auto _ : state) {
        const QString prefix = QStringLiteral("%1/prefix-%2").arg(folder).arg(++serial);
        QDir(prefix).removeRecursively();
        SetWindowsHelperForTesting(options(prefix));
        if (!OpenWindowsModule(plugin)) {
            state.SkipWithError("the helper did not start");
            return;
        }
        state.PauseTiming();
        SetWindowsHelperForTesting(std::nullopt);
        QDir(prefix).removeRecursively();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    TuneAllocatorForPictures();
    const QString plugin = qEnvironmentVariable("ZAF_SPI32_PLUGIN");
    const QString prefix = qEnvironmentVariable("ZAF_SPI32_PREFIX");
    const QString newPrefixes = qEnvironmentVariable("ZAF_SPI32_NEW_PREFIX");
    QFile in(qEnvironmentVariable("ZAF_SPI32_FILE"));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "spi32: cannot read %s\n", qPrintable(in.fileName()));
        return 1;
    }
    const QByteArray bytes = in.readAll();
    const std::string label = QFile::encodeName(QFileInfo(in.fileName()).fileName()).toStdString();

    SetWindowsHelperForTesting(options(prefix));
    std::unique_ptr<TSPIModule> module = OpenWindowsModule(plugin);
    TSPIs host;
    std::unique_ptr<TSPI> spi = CreateSPI(plugin);
    if (!module || !spi) {
        std::fprintf(stderr, "spi32: cannot load %s under Wine: %s\n", qPrintable(plugin),
                     qPrintable(LastWindowsHelperFault()));
        return 1;
    }
    host.Add(std::move(spi));
    const QString name = in.fileName();
    benchmark::RegisterBenchmark(("host/" + label).c_str(), [&](benchmark::State &s) {
        pictureThroughHost(s, bytes, name);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("helper/" + label).c_str(),
                                 [&](benchmark::State &s) { pictureInHelper(s, *module, bytes); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("roundtrip/IsSupported", [&](benchmark::State &s) {
        isSupportedRoundTrip(s, *module, bytes);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("start/warm",
                                 [&](benchmark::State &s) {
                                     module.reset();
                                     startInPrefix(s, plugin, prefix);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(
        "start/noserver", [&](benchmark::State &s) { startWithoutServer(s, plugin, prefix); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    if (!newPrefixes.isEmpty())
        benchmark::RegisterBenchmark(
            "start/cold", [&](benchmark::State &s) { startInNewPrefix(s, plugin, newPrefixes); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetWindowsHelperForTesting(std::nullopt);
    return 0;
}
