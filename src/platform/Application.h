#pragma once

// The application object: the program's title, its help file and the default error handler.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "platform/HelpWindow.h"

constexpr int HELP_CONTEXT = 1;
constexpr int HELP_QUIT = 2;
constexpr int HELP_CONTENTS = 3;
constexpr int HELP_FINDER = 11;

class TApplication
{
  public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication &) = delete;
    TApplication &operator=(const TApplication &) = delete;

    QString Title;
    QString HelpFile;

    // The default error handler: a message box with the title as caption and the message;
    // EAbort shows nothing.
    void HandleException(const std::exception &error);

    // HELP_FINDER opens HelpFile at its contents with the search field; HELP_QUIT closes the
    // help window. A help file that cannot be read is reported and false is returned.
    bool HelpCommand(int command, intptr_t data);

    // The help window, once HelpCommand has opened it; null before.
    THelpWindow *HelpWindow() const { return helpWindow_; }

  private:
    QPointer<THelpWindow> helpWindow_;
};

extern TApplication *Application;

// The program's parameters after the executable's name, as the program was started with them.
const QStringList &ProgramParameters();
void SetProgramParameters(const QStringList &parameters);

// Reports an exception that left a guarded handler: through the application object, or on
// standard error when there is none.
void ReportGuardedException(const std::exception &error) noexcept;
void ReportUnknownGuardedException() noexcept;

// Runs a UI handler so that no exception crosses Qt's event loop.
template <class F> void Guard(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception &error) {
        ReportGuardedException(error);
    } catch (...) {
        ReportUnknownGuardedException();
    }
}
