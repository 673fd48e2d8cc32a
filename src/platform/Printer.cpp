#include "platform/Printer.h"

#include <QCoreApplication>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"

TPrinter::TPrinter() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

TPrinter::~TPrinter()
{
    if (canvas_)
        Abort();
}

int TPrinter::PageWidth() const
{
    return printer_->width();
}

int TPrinter::PageHeight() const
{
    return printer_->height();
}

void TPrinter::BeginDoc()
{
    if (canvas_)
        throw EPrinter(QStringLiteral("印刷中です"));
    auto canvas = std::make_unique<QPainter>();
    if (!canvas->begin(printer_.get()))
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
    printer_->abort();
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
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

bool TQtPrinterDialogs::Print(QPrinter &printer, QWidget *parent)
{
    QPrintDialog dialog(&printer, parent);
    // The program prints its one page; there is no range or selection to choose.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    return dialog.exec() == QDialog::Accepted;
}

bool TQtPrinterDialogs::PageSetup(QPrinter &printer, QWidget *parent)
{
    QPageSetupDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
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
