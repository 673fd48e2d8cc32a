#include "platform/Printer.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QPainter>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/PrintModule.h"

namespace
{

std::optional<QString> &PrintModulePathForTesting()
{
    static std::optional<QString> path;
    return path;
}

TPrintModule *&LoadedPrintModule()
{
    static TPrintModule *module = nullptr;
    return module;
}

TPrintModule &LoadPrintModule()
{
    const QString path = PrintModulePathForTesting().value_or(
        IncludeTrailingPathDelimiter(ExeDir()) + QStringLiteral(ZAF_PRINT_MODULE_FILE));
    const auto failed = [&path](const QString &reason) {
        return EPrinter(QStringLiteral("印刷機能 %1 を読み込めません: %2").arg(path, reason));
    };
    // Kept loaded to the end: the printer object and Qt's print system live in it.
    void *handle = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw failed(QString::fromLocal8Bit(dlerror()));
    const auto entry = reinterpret_cast<TPrintModuleEntry>(dlsym(handle, ZAF_PRINT_MODULE_ENTRY));
    TPrintModule *module = entry ? entry(kPrintModuleVersion) : nullptr;
    if (!module) {
        dlclose(handle);
        throw failed(
            entry ? QStringLiteral("このプログラムと版が合いません")
                  : QStringLiteral("%1 がありません").arg(QStringLiteral(ZAF_PRINT_MODULE_ENTRY)));
    }
    return *module;
}

} // namespace

TPrintModule &PrintModule()
{
    TPrintModule *&module = LoadedPrintModule();
    if (!module)
        module = &LoadPrintModule();
    return *module;
}

TPrinter::TPrinter() : printer_(PrintModule().NewPrinter()) {}

TPrinter::~TPrinter()
{
    if (canvas_)
        Abort();
}

QPrinter &TPrinter::Device()
{
    return printer_->Printer();
}

int TPrinter::PageWidth() const
{
    return printer_->Paper().width();
}

int TPrinter::PageHeight() const
{
    return printer_->Paper().height();
}

void TPrinter::BeginDoc()
{
    if (canvas_)
        throw EPrinter(QStringLiteral("印刷中です"));
    auto canvas = std::make_unique<QPainter>();
    if (!canvas->begin(&printer_->Paper()))
        throw EPrinter(QStringLiteral("プリンタに印刷を始められません"));
    canvas_ = std::move(canvas);
}

QPainter &TPrinter::Canvas()
{
    if (!canvas_)
        throw EPrinter(QStringLiteral("印刷中ではありません"));
    return *canvas_;
}

void TPrinter::EndDoc()
{
    if (!canvas_)
        throw EPrinter(QStringLiteral("印刷中ではありません"));
    const std::unique_ptr<QPainter> canvas = std::move(canvas_);
    if (!canvas->end())
        throw EPrinter(QStringLiteral("プリンタに印刷できませんでした"));
}

void TPrinter::Abort()
{
    if (!canvas_)
        return;
    printer_->Abort();
    const std::unique_ptr<QPainter> canvas = std::move(canvas_);
    if (canvas->isActive())
        canvas->end();
}

namespace
{

std::unique_ptr<TPrinter> &PrinterObject()
{
    static std::unique_ptr<TPrinter> printer;
    return printer;
}

std::unique_ptr<TPrinterDialogs> &PrinterDialogsObject()
{
    static std::unique_ptr<TPrinterDialogs> dialogs;
    return dialogs;
}

void ReleasePrinter()
{
    PrinterObject().reset();
}

} // namespace

TPrinter &Printer()
{
    std::unique_ptr<TPrinter> &printer = PrinterObject();
    if (!printer) {
        printer = std::make_unique<TPrinter>();
        // Qt's printing needs the application object; the printer goes with it.
        qAddPostRoutine(ReleasePrinter);
    }
    return *printer;
}

void SetPrintModulePathForTesting(std::optional<QString> path)
{
    PrintModulePathForTesting() = std::move(path);
    LoadedPrintModule() = nullptr;
    PrinterObject().reset();
}

TPrinterDialogs &PrinterDialogs()
{
    std::unique_ptr<TPrinterDialogs> &dialogs = PrinterDialogsObject();
    if (!dialogs)
        dialogs = std::make_unique<TQtPrinterDialogs>();
    return *dialogs;
}

void SetPrinterDialogs(std::unique_ptr<TPrinterDialogs> dialogs)
{
    PrinterDialogsObject() = std::move(dialogs);
}

bool TQtPrinterDialogs::PrintersInstalled()
{
    return PrintModule().PrintersInstalled();
}

bool TQtPrinterDialogs::Print(QPrinter &printer, QWidget *parent)
{
    return PrintModule().PrintDialog(printer, parent);
}

bool TQtPrinterDialogs::PageSetup(QPrinter &printer, QWidget *parent)
{
    return PrintModule().PageSetupDialog(printer, parent);
}

bool ExecutePrintDialog(QWidget *parent)
{
    TPrinterDialogs &dialogs = PrinterDialogs();
    if (!dialogs.PrintersInstalled())
        Dialogs().MessageBox(
            QStringLiteral(
                "プリンタがインストールされていません。PDF ファイルへの印刷だけができます。"),
            Application ? Application->Title : QString(), MB_OK | MB_ICONWARNING);
    return dialogs.Print(Printer().Device(), parent);
}

bool ExecutePrinterSetupDialog(QWidget *parent)
{
    return PrinterDialogs().PageSetup(Printer().Device(), parent);
}
