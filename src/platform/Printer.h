#pragma once

// The printer object of the process and the two print dialogs. The printer object holds the
// chosen printer and its settings for the whole run; the print dialog and the printer set-up
// dialog change it, and printing uses it. Its page is the printable area, measured in device
// pixels, with (0, 0) at the printable area's top left corner. Qt's printing comes from the
// printing module (PrintModule.h), loaded when the printer object or the Qt dialogs are first
// used; when it cannot be loaded they raise EPrinter saying so.

#include <memory>
#include <optional>

#include <QString>

class QPainter;
class QPrinter;
class QWidget;
class TPrintDevice;
class TPrintModule;

class TPrinter
{
  public:
    // Raises EPrinter when the printing module cannot be loaded.
    TPrinter();
    ~TPrinter();
    TPrinter(const TPrinter &) = delete;
    TPrinter &operator=(const TPrinter &) = delete;

    // The device itself: Qt's printer, a CUPS queue or a PDF file.
    QPrinter &Device();

    // The printable area in device pixels.
    int PageWidth() const;
    int PageHeight() const;

    // Opens a print document; raises EPrinter when the printer cannot take one.
    void BeginDoc();
    // The document's canvas; raises EPrinter when no document is open.
    QPainter &Canvas();
    // Ends the document and sends its page to the printer.
    void EndDoc();
    // Ends the document without printing it, where the printer can still drop it.
    void Abort();
    bool Printing() const { return canvas_ != nullptr; }

  private:
    std::unique_ptr<TPrintDevice> printer_;
    std::unique_ptr<QPainter> canvas_;
};

// The one printer object, made on first use and kept until the application object ends.
TPrinter &Printer();

// The print dialogs, which tests replace.
class TPrinterDialogs
{
  public:
    virtual ~TPrinterDialogs() = default;
    // Whether the system knows any printer besides printing to a file.
    virtual bool PrintersInstalled() = 0;
    // The print dialog on the printer; true when the user chose to print. The printer and
    // settings chosen there stay with the printer.
    virtual bool Print(QPrinter &printer, QWidget *parent) = 0;
    // The printer set-up dialog on the printer; true when the user took the settings.
    virtual bool PageSetup(QPrinter &printer, QWidget *parent) = 0;
};

TPrinterDialogs &PrinterDialogs();
// Replaces the dialogs; null restores the Qt ones.
void SetPrinterDialogs(std::unique_ptr<TPrinterDialogs> dialogs);

// QPrintDialog and QPageSetupDialog, from the printing module.
class TQtPrinterDialogs : public TPrinterDialogs
{
  public:
    bool PrintersInstalled() override;
    bool Print(QPrinter &printer, QWidget *parent) override;
    bool PageSetup(QPrinter &printer, QWidget *parent) override;
};

// The printing module, loaded from beside the executable on first use; raises EPrinter with the
// reason when it cannot be.
TPrintModule &PrintModule();
// Lets a test load the module from elsewhere (nullopt: beside the executable again). Forgets the
// printer object, so that the next use loads the module from there.
void SetPrintModulePathForTesting(std::optional<QString> path);

// The print dialog on the printer object, after a warning when no printer is installed (the
// dialog then offers printing to a PDF file). True when the user chose to print.
bool ExecutePrintDialog(QWidget *parent);
// The printer set-up dialog on the printer object.
bool ExecutePrinterSetupDialog(QWidget *parent);
