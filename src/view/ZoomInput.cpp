#include "view/View.h"

void TForm2::ReapplyZoom() {}
void TForm2::N251Click() {}
void TForm2::N501Click() {}
void TForm2::N751Click() {}
void TForm2::N1001Click() {}
void TForm2::N2001Click() {}
void TForm2::N4001Click() {}
void TForm2::AUTO1Click() {}
void TForm2::ZAF1Click() {}
void TForm2::Exit1Click() {}
void TForm2::PopupMenu1Popup() {}
void TForm2::Image1DblClick() {}
void TForm2::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {}
void TForm2::WMDropFiles(const QStringList &) {}
void TForm2::OpenCommandLineFile() {}
void TForm2::KeyDown(int) {}
void TForm2::MouseWheel(int) {}
