#pragma once

// What the control panel does with its plug-in host's two events: it keeps import plug-ins
// only, and leaves the JPEG extensions to the platform's JPEG class.

#include <QString>

#include "spi/SPIs.h"

// For OnSearch: accepts the plug-in only when it is an import plug-in.
void AcceptImportPlugins(TSPIs &sender, TSPI &spi, bool &accept);

// For OnPictureRegister: clears the class for "jpg" and "jpeg" in any letter case.
void LeaveJpegToJpegClass(TSPIs &sender, TInSPI &spi, const QString &extension,
                          const QString &description, TGraphicClass &graphicClass);
