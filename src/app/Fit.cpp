#include "app/ZafMain.h"

void TForm1::CenterPictureWindow() {}
void TForm1::AutoShrink() {}
void TForm1::FitWindowToPicture() {}
