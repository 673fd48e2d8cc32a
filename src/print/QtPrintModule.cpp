// zaf-print.so: Qt's printer and print dialogs, loaded by the program on the first print.

#include <QAbstractPrintDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <type_traits>

#include "platform/PrintModule.h"

namespace
{

// Serves the host's print interface with Qt's own classes. The exported entry function hands out
// one shared module object, whose NewPrinter gives the caller a device owning its QPrinter. Both
// dialogs then work directly on a QPrinter the caller passes in, so accepted choices stay in that
// object for the printing that follows.
class TQtPrintDevice final : public TPrintDevice
{
  public:
    QPrinter &Printer() override { return printer_; }
    QPaintDevice &Paper() override { return printer_; }
    void Abort() override { printer_.abort(); }

  private:
    QPrinter printer_{QPrinter::HighResolution};
};

class TQtPrintModule final : public TPrintModule
{
  public:
    std::unique_ptr<TPrintDevice> NewPrinter() override
    {
        return std::make_unique<TQtPrintDevice>();
    }

    bool PrintersInstalled() override { return !QPrinterInfo::availablePrinterNames().isEmpty(); }

    bool PrintDialog(QPrinter &printer, QWidget *parent) override
    {
        QPrintDialog dialog(&printer, parent);
        // The program prints its one page; there is no range or selection to choose.
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
        return dialog.exec() == QDialog::Accepted;
    }

    bool PageSetupDialog(QPrinter &printer, QWidget *parent) override
    {
        QPageSetupDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    }
};

} // namespace

// The module is a static inside the library, so the caller must not delete it. A version other
// than kPrintModuleVersion gets nullptr.
extern "C" __attribute__((visibility("default"))) TPrintModule *ZafPrintModule(int version)
{
    static TQtPrintModule module;
    return version == kPrintModuleVersion ? &module : nullptr;
}
// A symbol looked up by name carries no type, so a changed signature has to fail here, at compile
// time.
static_assert(std::is_same_v<decltype(&ZafPrintModule), TPrintModuleEntry>);
