#pragma once

// What the printing module gives the program: Qt's printer and its two dialogs. The module,
// zaf-print.so beside the executable, holds everything that links Qt's printing library, so that
// library is loaded on the first print or printer set-up, not while the program starts. Both
// sides include this header; the module exports one function, ZafPrintModule.

#include <memory>

class QPaintDevice;
class QPrinter;
class QWidget;

// One printer of Qt's (high resolution) and its settings.
class TPrintDevice
{
  public:
    virtual ~TPrintDevice() = default;
    virtual QPrinter &Printer() = 0;
    // The same printer as the device a painter begins on and whose size it reads.
    virtual QPaintDevice &Paper() = 0;
    // Drops the document being printed, where the printer still can.
    virtual void Abort() = 0;
};

class TPrintModule
{
  public:
    virtual std::unique_ptr<TPrintDevice> NewPrinter() = 0;
    // Whether the system knows any printer besides printing to a file.
    virtual bool PrintersInstalled() = 0;
    // QPrintDialog on the printer, for one page; true when the user chose to print.
    virtual bool PrintDialog(QPrinter &printer, QWidget *parent) = 0;
    // QPageSetupDialog on the printer; true when the user took the settings.
    virtual bool PageSetupDialog(QPrinter &printer, QWidget *parent) = 0;

  protected:
    ~TPrintModule() = default;
};

// The module's file name, beside the executable.
#define ZAF_PRINT_MODULE_FILE "zaf-print.so"
// The exported function's name and type. It gives the module's one object, or null when the
// module was built against another form of this header than the version the program passes.
#define ZAF_PRINT_MODULE_ENTRY "ZafPrintModule"
using TPrintModuleEntry = TPrintModule *(*)(int version);
inline constexpr int kPrintModuleVersion = 1;
