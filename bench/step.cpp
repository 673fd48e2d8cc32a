// One step of the panel (F_BtnClick or R_BtnClick) to the new picture painted, over a folder of two
// large JPEG files: load (with the picture window's incremental repaints while it decodes), fit,
// and the image control's paint of the shrunk picture. The folder comes from ZAF_STEP_DIR
// (bench/run_step.sh makes it). Counters: paint_ms, the final paint's share of a step, and
// scaled_copies, how many scaled copies of the picture a step makes.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "app/ZafMain.h"
#include "platform/Application.h"
#include "platform/FileListBox.h"
#include "platform/Paths.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Picture.h"
#include "view/View.h"

namespace
{

QString stepFolder()
{
    return QString::fromLocal8Bit(qgetenv("ZAF_STEP_DIR"));
}

void StepToNextPicture(benchmark::State &state)
{
    Form1->FileListBox1->SetItemIndex(-1);
    Form1->F_BtnClick();
    // The picture window paints only once the platform has exposed it.
    QCoreApplication::processEvents();
    const int scaledBefore = Form2->Image1->ScaleCount();
    double paintSeconds = 0;
    for (auto _ : state) {
        if (Form1->FileListBox1->ItemIndex() == 0)
            Form1->F_BtnClick();
        else
            Form1->R_BtnClick();
        QElapsedTimer paint;
        paint.start();
        Form2->Image1->repaint();
        paintSeconds += paint.nsecsElapsed() / 1e9;
    }
    state.counters["width"] = Form2->Image1->Picture().Width();
    state.counters["scaled_copies"] = benchmark::Counter(Form2->Image1->ScaleCount() - scaledBefore,
                                                         benchmark::Counter::kAvgIterations);
    // The share of the step that goes on painting (the scaled copy of the picture included).
    state.counters["paint_ms"] =
        benchmark::Counter(paintSeconds * 1e3, benchmark::Counter::kAvgIterations);
}

BENCHMARK(StepToNextPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// A step forward after the viewer has shown a picture for a while, as a user looks at it before
// the next: the next picture has been decoded ahead meanwhile.
void PrefetchedStepToNextPicture(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Form1->FileListBox1->SetItemIndex(-1);
        Form1->F_BtnClick();
        // The viewing time, with the event loop running: the look-ahead starts after the paint.
        QElapsedTimer viewing;
        viewing.start();
        while (viewing.elapsed() < 1500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.ResumeTiming();
        Form1->F_BtnClick();
        Form2->Image1->repaint();
    }
}

// A fixed count: with the viewing time paused, a fast step would otherwise be repeated until its
// own times add up to the benchmark's minimum, each repetition costing 1.5 s of viewing.
BENCHMARK(PrefetchedStepToNextPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (stepFolder().isEmpty()) {
        std::fprintf(stderr, "bench_step: set ZAF_STEP_DIR to a folder of two pictures\n");
        return 2;
    }

    // The settings file of this run goes to a scratch folder, with the pictures' folder as the
    // folder of the last run.
    QTemporaryDir program;
    SetExePathForTesting(program.filePath("zaf"));
    QFile ini(program.filePath("zaf.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 2;
    ini.write(("[SetUp]\nExitDir=" + stepFolder() + "\n").toUtf8());
    ini.close();

    TApplication application;
    application.Title = QStringLiteral("ZAF Halcyon");
    RegisterBuiltinGraphicFormats();
    CreateApplicationForms({});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyApplicationForms();
    return 0;
}
