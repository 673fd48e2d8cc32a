#include "spi/SPIRegister.h"

void AcceptImportPlugins(TSPIs &, TSPI &spi, bool &accept)
{
    accept = SPIClassOf<TInSPI>().IsInstance(&spi);
}

void LeaveJpegToJpegClass(TSPIs &, TInSPI &, const QString &extension, const QString &,
                          TGraphicClass &graphicClass)
{
    // Only the letters a to z are made capital, as the comparison always was.
    QString upper = extension;
    for (QChar &c : upper)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    if (upper == QLatin1String("JPG") || upper == QLatin1String("JPEG"))
        graphicClass = TGraphicClass{};
}
