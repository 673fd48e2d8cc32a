#pragma once

// A fixture that starts the five windows as the program does, in a sandbox that plays the
// program folder (settings file beside a pretend executable), on a 1024 × 768 screen, with the
// scripted dialog service. Header-only, for the GUI tests.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QSize>
#include <QWheelEvent>

#include "TestSupport.h"
#include "app/ZafMain.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/Screen.h"
#include "platform/ScriptedDialogs.h"
#include "platform/graphics/Picture.h"
#include "spi/SPIBmp.h"

namespace testing_support
{

class FormsTest : public ::testing::Test
{
  protected:
    Sandbox sandbox;
    TScriptedDialogsScope dialogs;
    std::unique_ptr<TApplication> application;

    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", sandbox.file(QStringLiteral("config")).toUtf8());
        SetScreenSizeForTesting(QSize(1024, 768));
        SetExePathForTesting(sandbox.file(QStringLiteral("zaf")));
        application = std::make_unique<TApplication>();
        application->Title = QStringLiteral("ZAF Halcyon");
        RegisterBuiltinGraphicFormats();
        RegisterSPIBitmapClass();
    }

    void TearDown() override
    {
        DestroyApplicationForms();
        UnregisterSPIBitmapClass();
        application.reset();
        SetExePathForTesting(std::nullopt);
        SetScreenSizeForTesting(std::nullopt);
    }

    QString IniPath() const { return sandbox.file(QStringLiteral("zaf.ini")); }

    // Starts the windows, with this settings file when iniText is given.
    void StartForms(const QByteArray &iniText = {}, const QStringList &parameters = {})
    {
        if (!iniText.isEmpty())
            sandbox.write(QStringLiteral("zaf.ini"), iniText);
        CreateApplicationForms(parameters);
    }

    // A folder of small pictures a.bmp, b.bmp, c.bmp; returns its path.
    QString PictureFolder(int count = 3)
    {
        const QString folder = sandbox.file(QStringLiteral("pictures"));
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            QImage picture(20 + i, 10 + i, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            picture.save(folder + QLatin1Char('/') + QChar(u'a' + i) + QStringLiteral(".bmp"),
                         "BMP");
        }
        return folder;
    }
};

// Delivers a key press to a window as the platform does.
inline void PressKey(QWidget *window, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
}

// Delivers one wheel message with this vertical distance (+120 one notch away from the user).
inline void TurnWheel(QWidget *window, int delta)
{
    const QPointF centre(window->width() / 2.0, window->height() / 2.0);
    QWheelEvent wheel(centre, window->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
}

} // namespace testing_support
