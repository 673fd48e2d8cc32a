// The picture window's printing commands: the printer set-up dialog, and printing the picture
// the window holds on one page of the printer object.

#include "view/View.h"

#include "platform/Printer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PrinterPage.h"

void TForm2::N2Click()
{
    ExecutePrinterSetupDialog(this);
}

void TForm2::Print1Click()
{
    if (!ExecutePrintDialog(this))
        return;
    PrintPicture(Image1->Picture(), Printer());
}
