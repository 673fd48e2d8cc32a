#pragma once

// The dialog service: every message box, question and modal file dialog goes through it, so
// that tests can answer them and see what was asked.

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

// Message box flags, combinable as in the Windows API.
constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_OKCANCEL = 0x00000001;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x00000002;
constexpr unsigned MB_YESNOCANCEL = 0x00000003;
constexpr unsigned MB_YESNO = 0x00000004;
constexpr unsigned MB_RETRYCANCEL = 0x00000005;
constexpr unsigned MB_TYPEMASK = 0x0000000F;
constexpr unsigned MB_ICONERROR = 0x00000010;
constexpr unsigned MB_ICONSTOP = MB_ICONERROR;
constexpr unsigned MB_ICONHAND = MB_ICONERROR;
constexpr unsigned MB_ICONQUESTION = 0x00000020;
constexpr unsigned MB_ICONWARNING = 0x00000030;
constexpr unsigned MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr unsigned MB_ICONINFORMATION = 0x00000040;
constexpr unsigned MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr unsigned MB_ICONMASK = 0x000000F0;
constexpr unsigned MB_DEFBUTTON1 = 0x00000000;
constexpr unsigned MB_DEFBUTTON2 = 0x00000100;
constexpr unsigned MB_DEFBUTTON3 = 0x00000200;
constexpr unsigned MB_DEFMASK = 0x00000F00;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Makes a preview widget for the open dialog; it is told each path the user highlights.
struct TPreviewWidget {
    QWidget *widget = nullptr;
    std::function<void(const QString &path)> showFile;
};
using TPreviewFactory = std::function<TPreviewWidget(QWidget *parent)>;

struct TOpenRequest {
    QString title;
    QString initialDir;
    QString fileName;
    QString filter;          // "description|pattern|description|pattern", patterns joined by ";"
    int filterIndex = 1;     // 1-based, as in the class library
    TPreviewFactory preview; // optional
};

struct TSaveRequest {
    QString title;
    QString initialDir;
    QString fileName;
    QString filter;
    int filterIndex = 1;
    QString defaultExt; // without the dot; added when the chosen name has no extension
    bool overwritePrompt = true;
};

struct TSaveResult {
    QString path;
    int filterIndex = 1; // the filter the user chose, 1-based
};

class TDialogService
{
  public:
    virtual ~TDialogService() = default;
    // Returns IDOK, IDCANCEL, IDYES, IDNO... for the button pressed.
    virtual int MessageBox(const QString &text, const QString &caption, unsigned flags) = 0;
    // A message box with the application's title and an OK button.
    virtual void ShowMessage(const QString &text) = 0;
    // The chosen path, or empty when the user cancelled.
    virtual QString OpenFile(const TOpenRequest &request) = 0;
    virtual std::optional<TSaveResult> SaveFile(const TSaveRequest &request) = 0;
};

TDialogService &Dialogs();
// Replaces the service (tests install TScriptedDialogs); null restores the Qt one.
void SetDialogService(std::unique_ptr<TDialogService> service);

// The Qt implementation: QMessageBox and QFileDialog.
class TQtDialogs : public TDialogService
{
  public:
    int MessageBox(const QString &text, const QString &caption, unsigned flags) override;
    void ShowMessage(const QString &text) override;
    QString OpenFile(const TOpenRequest &request) override;
    std::optional<TSaveResult> SaveFile(const TSaveRequest &request) override;
};

// "desc|pattern|desc|pattern" as Qt's name filters: "desc (pattern1 pattern2)" each.
// A description that already ends in the pattern in parentheses is not repeated.
QStringList ToQtNameFilters(const QString &filter);
