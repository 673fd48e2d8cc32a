#include "platform/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Application.h"

namespace
{

std::unique_ptr<TDialogService> &installedService()
{
    static std::unique_ptr<TDialogService> service;
    return service;
}

QString applicationTitle()
{
    return Application ? Application->Title : QCoreApplication::applicationName();
}

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int answer;
};

std::vector<ButtonChoice> buttonsFor(unsigned flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT},
                {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon iconFor(unsigned flags)
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Splits "desc|pattern|desc|pattern" into pairs; a description without a pattern is dropped.
std::vector<std::pair<QString, QString>> filterPairs(const QString &filter)
{
    std::vector<std::pair<QString, QString>> pairs;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

} // namespace

QStringList ToQtNameFilters(const QString &filter)
{
    QStringList names;
    for (const auto &[description, pattern] : filterPairs(filter)) {
        QString label = description.trimmed();
        const QString shown = u'(' + pattern + u')';
        if (label.endsWith(shown))
            label = label.left(label.size() - shown.size()).trimmed();
        QStringList patterns = pattern.split(u';', Qt::SkipEmptyParts);
        for (QString &each : patterns)
            each = each.trimmed();
        names.append(label + QStringLiteral(" (") + patterns.join(u' ') + u')');
    }
    return names;
}

namespace
{

// "BMP ﾌｧｲﾙ (*.BMP)" as "BMP ﾌｧｲﾙ (*.[bB][mM][pP])".
QStringList CaseFreeNameFilters(QStringList filters)
{
    for (QString &filter : filters) {
        const qsizetype open = filter.lastIndexOf(u'(');
        if (open < 0 || !filter.endsWith(u')'))
            continue;
        QString patterns;
        for (qsizetype i = open + 1; i < filter.size() - 1; ++i) {
            const QChar c = filter[i];
            if (c.toLower() != c.toUpper())
                patterns += u'[' + c.toLower() + c.toUpper() + u']';
            else
                patterns += c;
        }
        filter = filter.left(open + 1) + patterns + u')';
    }
    return filters;
}

} // namespace

TDialogService &Dialogs()
{
    std::unique_ptr<TDialogService> &service = installedService();
    if (!service)
        service = std::make_unique<TQtDialogs>();
    return *service;
}

void SetDialogService(std::unique_ptr<TDialogService> service)
{
    installedService() = std::move(service);
}

int TQtDialogs::MessageBox(const QString &text, const QString &caption, unsigned flags)
{
    QMessageBox box(iconFor(flags), caption, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    const std::vector<ButtonChoice> choices = buttonsFor(flags);
    for (const ButtonChoice &choice : choices)
        box.addButton(choice.button);
    // The program speaks Japanese whatever translations Qt finds.
    if (QAbstractButton *yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("はい(&Y)"));
    if (QAbstractButton *no = box.button(QMessageBox::No))
        no->setText(QStringLiteral("いいえ(&N)"));
    size_t defaultIndex = ((flags & MB_DEFMASK) >> 8);
    if (defaultIndex < choices.size())
        box.setDefaultButton(choices[defaultIndex].button);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    for (const ButtonChoice &choice : choices)
        if (clicked == box.button(choice.button))
            return choice.answer;
    // Closed without a button: what the Escape key means for these buttons.
    for (const ButtonChoice &choice : choices)
        if (choice.answer == IDCANCEL || choice.answer == IDNO)
            return choice.answer;
    return choices.front().answer;
}

void TQtDialogs::ShowMessage(const QString &text)
{
    MessageBox(text, applicationTitle(), MB_OK);
}

QString TQtDialogs::OpenFile(const TOpenRequest &request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.initialDir);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = ToQtNameFilters(request.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[request.filterIndex - 1]);
    }
    // The preview sits in the dialog's own layout, which only Qt's non-native dialog has.
    if (request.preview)
        dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (request.preview) {
        TPreviewWidget preview = request.preview(&dialog);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()); grid && preview.widget) {
            grid->addWidget(preview.widget, 0, grid->columnCount(), grid->rowCount(), 1);
            if (preview.showFile) {
                QObject::connect(
                    &dialog, &QFileDialog::currentChanged, &dialog,
                    [show = preview.showFile](const QString &path) { Guard([&] { show(path); }); });
                // The preselected file is shown at once, before the user picks another.
                if (!request.fileName.isEmpty() && !dialog.selectedFiles().isEmpty())
                    Guard([&] { preview.showFile(dialog.selectedFiles().front()); });
            }
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().front();
}

std::optional<TSaveResult> TQtDialogs::SaveFile(const TSaveRequest &request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.initialDir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    if (!request.defaultExt.isEmpty())
        dialog.setDefaultSuffix(request.defaultExt);
    // Patterns match names without regard to case ("*.BMP" lists x.bmp), in Qt's own dialog and
    // in the desktop's, which is handed letter classes; the descriptions alone are shown.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = CaseFreeNameFilters(ToQtNameFilters(request.filter));
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[request.filterIndex - 1]);
    }
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    TSaveResult result;
    result.path = dialog.selectedFiles().front();
    // Qt's dialog names the chosen filter by its description alone.
    const QString selected = dialog.selectedNameFilter();
    result.filterIndex = request.filterIndex;
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (filters[i] == selected || filters[i].startsWith(selected + QStringLiteral(" ("))) {
            result.filterIndex = static_cast<int>(i) + 1;
            break;
        }
    return result;
}
