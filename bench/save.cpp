// Saving a picture beside the reference in one run, both from the same pixels:
//  - JPEG q80 through the save path (bitmap → JPEG image → file) against `cjpeg -quality 80`
//    (and `-progressive`) on a PPM of those pixels;
//  - a 24-bit BMP file against `dd` copying a file of the same bytes (`conv=fsync`, as our save
//    flushes the file before it takes the target's place).
// ZAF_SAVE_BMP names the 24-bit BMP the pixels are read from, ZAF_SAVE_PPM the same as a PPM,
// ZAF_SAVE_OUT the folder written to.

#include <benchmark/benchmark.h>

#include <utility>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"

extern char **environ;

namespace
{

QString Env(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable));
}

const TBitmap &Pixels()
{
    static TBitmap bitmap = [] {
        TBitmap loaded;
        loaded.LoadFromFile(Env("ZAF_SAVE_BMP"));
        return loaded;
    }();
    return bitmap;
}

void SaveJpeg(benchmark::State &state, bool progressive)
{
    const QString out = Env("ZAF_SAVE_OUT") + QStringLiteral("/ours.jpg");
    const TBitmap &pixels = Pixels();
    for (auto _ : state) {
        TJPEGImage jpeg;
        TBitmap bitmap;
        bitmap.Assign(pixels);
        jpeg.AdoptBitmap(std::move(bitmap));
        jpeg.SetCompressionQuality(80);
        jpeg.SetProgressiveEncoding(progressive);
        jpeg.SaveToFile(out);
    }
}

void SaveBmp(benchmark::State &state)
{
    const QString out = Env("ZAF_SAVE_OUT") + QStringLiteral("/ours.bmp");
    const TBitmap &pixels = Pixels();
    for (auto _ : state) {
        TBitmap bitmap;
        bitmap.Assign(pixels);
        bitmap.SaveToFile(out);
    }
}

void Run(benchmark::State &state, std::vector<std::string> arguments)
{
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("the reference tool cannot be started");
            return;
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the reference tool failed");
            return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string ppm = Env("ZAF_SAVE_PPM").toStdString();
    const std::string bmp = Env("ZAF_SAVE_BMP").toStdString();
    const std::string out = Env("ZAF_SAVE_OUT").toStdString();
    auto add = [](const char *name, auto function, auto argument) {
        benchmark::RegisterBenchmark(name, function, argument)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("ours/baseline.jpg", SaveJpeg, false);
    add("reference/baseline.jpg", Run,
        std::vector<std::string>{"cjpeg", "-quality", "80", "-outfile", out + "/cjpeg.jpg", ppm});
    add("ours/progressive.jpg", SaveJpeg, true);
    add("reference/progressive.jpg", Run,
        std::vector<std::string>{"cjpeg", "-quality", "80", "-progressive", "-outfile",
                                 out + "/cjpeg.jpg", ppm});
    benchmark::RegisterBenchmark("ours/24bit.bmp", SaveBmp)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    add("reference/24bit.bmp", Run,
        std::vector<std::string>{"dd", "if=" + bmp, "of=" + out + "/dd.bmp", "bs=1M", "conv=fsync",
                                 "status=none"});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
