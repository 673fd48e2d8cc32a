#include "platform/Application.h"

#include <QApplication>

#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/HelpWindow.h"
#include "platform/Paths.h"

TApplication *Application = nullptr;

namespace
{

QStringList &programParameters()
{
    static QStringList parameters;
    return parameters;
}

} // namespace

const QStringList &ProgramParameters()
{
    return programParameters();
}

void SetProgramParameters(const QStringList &parameters)
{
    programParameters() = parameters;
}

TApplication::TApplication() : Title(ChangeFileExt(ExtractFileName(ExePath()), QString()))
{
    if (!Application)
        Application = this;
}

TApplication::~TApplication()
{
    delete helpWindow_;
    if (Application == this)
        Application = nullptr;
}

void TApplication::HandleException(const std::exception &error)
{
    if (dynamic_cast<const EAbort *>(&error))
        return;
    const auto *ours = dynamic_cast<const Exception *>(&error);
    const QString message = ours ? ours->Message() : QString::fromUtf8(error.what());
    Dialogs().MessageBox(message, Title, MB_OK | MB_ICONERROR);
}

bool TApplication::HelpCommand(int command, intptr_t /*data*/)
{
    switch (command) {
    case HELP_FINDER:
    case HELP_CONTENTS: {
        if (!helpWindow_)
            helpWindow_ = new THelpWindow;
        // Opened from a modal dialog, the help window belongs to it; otherwise the dialog would
        // block it until the dialog closes.
        QWidget *modal = QApplication::activeModalWidget();
        if (helpWindow_->parentWidget() != modal)
            helpWindow_->setParent(modal, Qt::Window);
        if (!helpWindow_->LoadFile(HelpFile)) {
            Dialogs().MessageBox(
                FormatMessage(QStringLiteral("ヘルプファイル %s を開けません"), {HelpFile}), Title,
                MB_OK | MB_ICONERROR);
            return false;
        }
        helpWindow_->setWindowTitle(Title + QStringLiteral(" ヘルプ"));
        helpWindow_->ShowFinder();
        return true;
    }
    case HELP_QUIT:
        if (helpWindow_)
            helpWindow_->close();
        return true;
    default:
        return false;
    }
}

void ReportGuardedException(const std::exception &error) noexcept
{
    try {
        if (Application) {
            Application->HandleException(error);
            return;
        }
        if (!dynamic_cast<const EAbort *>(&error))
            std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

void ReportUnknownGuardedException() noexcept
{
    ReportGuardedException(Exception(QStringLiteral("不明なエラーが発生しました")));
}
