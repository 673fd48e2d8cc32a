// A PNG file read through the plug-in host and the PNG plug-in, against decoding the same bytes
// with libpng alone, in one run. The files come from ZAF_SPI_PNG_FILES (separated by ":"), the
// plug-in from ZAF_SPI_PNG_PLUGIN. libpng is taken from the process (the plug-in brings it in)
// so this program needs no link of its own to it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <dlfcn.h>
#include <png.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "platform/Allocator.h"
#include "spi/LocalMemory.h"
#include "spi/SPIBmp.h"

namespace
{

struct Libpng {
    decltype(&png_image_begin_read_from_memory) beginRead = nullptr;
    decltype(&png_image_finish_read) finishRead = nullptr;
    decltype(&png_image_free) free = nullptr;
};

Libpng openLibpng()
{
    Libpng lib;
    void *handle = dlopen("libpng16.so.16", RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        return lib;
    lib.beginRead = reinterpret_cast<decltype(lib.beginRead)>(
        dlsym(handle, "png_image_begin_read_from_memory"));
    lib.finishRead =
        reinterpret_cast<decltype(lib.finishRead)>(dlsym(handle, "png_image_finish_read"));
    lib.free = reinterpret_cast<decltype(lib.free)>(dlsym(handle, "png_image_free"));
    return lib;
}

// libpng alone: the file's bytes to BGR rows, transparency composed onto white.
void decodeWithLibpng(benchmark::State &state, const QByteArray &bytes, const Libpng &lib)
{
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!lib.beginRead(&image, bytes.constData(), std::size_t(bytes.size()))) {
            state.SkipWithError("libpng cannot read the file");
            return;
        }
        image.format = PNG_FORMAT_BGR;
        const png_color white{255, 255, 255};
        // A fresh picture each time, as a decoder delivers one, left uninitialised until decoded.
        std::unique_ptr<png_byte[]> pixels(new png_byte[PNG_IMAGE_SIZE(image)]);
        if (!lib.finishRead(&image, &white, pixels.get(), 0, nullptr)) {
            lib.free(&image);
            state.SkipWithError("libpng failed to decode");
            return;
        }
        benchmark::DoNotOptimize(pixels.get());
        lib.free(&image);
    }
}

// Through the host: the plug-in bitmap handed the file's bytes in memory, as the picture window
// loads a file.
void loadThroughHost(benchmark::State &state, const QByteArray &bytes, const QString &name)
{
    for (auto _ : state) {
        TSPIBitmap bitmap;
        TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
        bitmap.LoadFromStreamWithName(stream, name);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}

// The plug-in's own decode, called directly: what the host adds is the rest of "host/".
void decodeWithPlugin(benchmark::State &state, const QByteArray &bytes, const TSPI &spi)
{
    for (auto _ : state) {
        TLocalBlock info, bits;
        if (spi.GetPicture(bytes.constData(), int32_t(bytes.size()), 1, info.Out(), bits.Out(),
                           nullptr, 0) != 0) {
            state.SkipWithError("the plug-in cannot read the file");
            return;
        }
        benchmark::DoNotOptimize(bits.Get());
    }
}

} // namespace

int main(int argc, char **argv)
{
    TuneAllocatorForPictures();
    const QString pluginPath = qEnvironmentVariable("ZAF_SPI_PNG_PLUGIN");
    const QStringList files =
        qEnvironmentVariable("ZAF_SPI_PNG_FILES").split(u':', Qt::SkipEmptyParts);
    TSPIs host;
    std::unique_ptr<TSPI> png = CreateSPI(pluginPath);
    if (!png) {
        std::fprintf(stderr, "spi_png: cannot load the plug-in %s\n", qPrintable(pluginPath));
        return 1;
    }
    host.Add(std::move(png));
    const Libpng lib = openLibpng();
    if (!lib.beginRead || !lib.finishRead || !lib.free) {
        std::fprintf(stderr, "spi_png: libpng16.so.16 not found\n");
        return 1;
    }

    std::vector<QByteArray> contents;
    contents.reserve(std::size_t(files.size()));
    for (const QString &file : files) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "spi_png: cannot read %s\n", qPrintable(file));
            return 1;
        }
        contents.push_back(in.readAll());
        const QByteArray &bytes = contents.back();
        const std::string label = QFile::encodeName(QFileInfo(file).fileName()).toStdString();
        benchmark::RegisterBenchmark(("host/" + label).c_str(), [&bytes,
                                                                 file](benchmark::State &s) {
            loadThroughHost(s, bytes, file);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("plugin/" + label).c_str(), [&bytes,
                                                                   &host](benchmark::State &s) {
            decodeWithPlugin(s, bytes, *host.Items(0));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libpng/" + label).c_str(), [&bytes,
                                                                   &lib](benchmark::State &s) {
            decodeWithLibpng(s, bytes, lib);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
