#include "app/ZafMain.h"

void TForm1::PrepareFileList() {}
void TForm1::ShowCurrentPicture() {}
void TForm1::UpdateButtons() {}
void TForm1::F_BtnClick() {}
void TForm1::R_BtnClick() {}
void TForm1::TopBtClick() {}
void TForm1::EndBtClick() {}
void TForm1::RrBtClick() {}
void TForm1::FfBtClick() {}
void TForm1::StopBtnClick() {}
void TForm1::SpeedButton4Click() {}
void TForm1::Timer1Timer() {}
void TForm1::DirectoryWatcher1Change(TDirectoryWatcher *, const QString &) {}
void TForm1::WMDropFiles(const QStringList &) {}
