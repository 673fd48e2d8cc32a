// The Qt dialog service: what the user is shown, and what comes back from each dialog.

#include <functional>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/Dialogs.h"
#include "platform/Translations.h"
#include "support/TestSupport.h"

namespace
{

// Once the next modal dialog is up, hands it to act (which must close it).
void whenModalShows(std::function<void(QWidget *)> act)
{
    auto *poll = new QTimer;
    auto remaining = std::make_shared<int>(1000);
    QObject::connect(poll, &QTimer::timeout, [poll, act, remaining] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal || --*remaining == 0) {
            poll->stop();
            poll->deleteLater();
            if (modal)
                act(modal);
        }
    });
    poll->start(10);
}

} // namespace

TEST(DialogFilters, BecomeQtNameFilters)
{
    EXPECT_EQ(ToQtNameFilters("すべてのﾌｧｲﾙ (*.png;*.dib;*.jpg)|*.png;*.dib;*.jpg|"
                              "Device Independent Bitmap (*.dib)|*.dib|BMP ﾌｧｲﾙ|*.BMP|dangling"),
              QStringList({"すべてのﾌｧｲﾙ (*.png *.dib *.jpg)", "Device Independent Bitmap (*.dib)",
                           "BMP ﾌｧｲﾙ (*.BMP)"}));
    EXPECT_EQ(ToQtNameFilters(""), QStringList());
}

struct BoxCase {
    unsigned flags;
    QMessageBox::StandardButton press;
    int answer;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

void PrintTo(const BoxCase &c, std::ostream *os)
{
    *os << "flags " << c.flags << ", button " << int(c.press) << " answers " << c.answer;
}

class MessageBoxButtons : public testing::TestWithParam<BoxCase>
{
};

TEST_P(MessageBoxButtons, AnswerForThePressedButton)
{
    const BoxCase &box = GetParam();
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    whenModalShows([&](QWidget *modal) {
        auto *shown = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(shown, nullptr);
        caption = shown->windowTitle();
        text = shown->text();
        icon = shown->icon();
        buttons = shown->standardButtons();
        shown->button(box.press)->click();
    });
    TQtDialogs dialogs;
    EXPECT_EQ(dialogs.MessageBox("/p/a.jpg を削除します。", "確認", box.flags), box.answer);
    EXPECT_EQ(caption, QStringLiteral("確認"));
    EXPECT_EQ(text, QStringLiteral("/p/a.jpg を削除します。"));
    EXPECT_EQ(icon, box.icon);
    EXPECT_EQ(buttons, box.buttons);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxButtons,
    testing::Values(BoxCase{MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK, QMessageBox::Critical,
                            QMessageBox::Ok},
                    BoxCase{MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO,
                            QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
                    BoxCase{MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES,
                            QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
                    BoxCase{MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Cancel, IDCANCEL,
                            QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel}));

TEST(QtFileDialogs, OpenOffersTheFiltersAndTheFolderAndReturnsTheChoice)
{
    testing_support::Sandbox sandbox;
    const QString picture = sandbox.write("写真.jpg", "not really a picture");
    QStringList filters;
    QString selectedFilter;
    bool previewInDialog = false;
    whenModalShows([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        previewInDialog = dialog->findChild<QLabel *>("preview") != nullptr;
        dialog->selectFile(picture);
        static_cast<QDialog *>(dialog)->accept();
    });
    TOpenRequest request;
    request.initialDir = sandbox.path();
    request.filter = "すべてのﾌｧｲﾙ (*.jpg;*.bmp)|*.jpg;*.bmp|JPEG (*.jpg)|*.jpg";
    request.filterIndex = 2;
    request.preview = [](QWidget *parent) {
        auto *label = new QLabel(parent);
        label->setObjectName("preview");
        return TPreviewWidget{label, [label](const QString &path) { label->setText(path); }};
    };
    EXPECT_EQ(TQtDialogs().OpenFile(request), picture);
    EXPECT_EQ(filters, QStringList({"すべてのﾌｧｲﾙ (*.jpg *.bmp)", "JPEG (*.jpg)"}));
    EXPECT_EQ(selectedFilter, QStringLiteral("JPEG (*.jpg)"));
    EXPECT_TRUE(previewInDialog);
}

TEST(QtFileDialogs, SaveReturnsThePathAndTheChosenFilter)
{
    testing_support::Sandbox sandbox;
    whenModalShows([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        dialog->selectFile(sandbox.file("out.jpg"));
        static_cast<QDialog *>(dialog)->accept();
    });
    TSaveRequest request;
    request.initialDir = sandbox.path();
    request.filter = "BMP ﾌｧｲﾙ|*.BMP|JPG ﾌｧｲﾙ|*.JPG";
    request.defaultExt = "bmp";
    std::optional<TSaveResult> result = TQtDialogs().SaveFile(request);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->path, sandbox.file("out.jpg"));
    EXPECT_EQ(result->filterIndex, 2);
}

TEST(QtFileDialogs, CancelledDialogsReturnNothing)
{
    whenModalShows([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
    EXPECT_EQ(TQtDialogs().OpenFile(TOpenRequest()), QString());
    whenModalShows([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
    EXPECT_FALSE(TQtDialogs().SaveFile(TSaveRequest()).has_value());
}

TEST(QtFileDialogs, SavePatternsMatchNamesWithoutRegardToCase)
{
    testing_support::Sandbox sandbox;
    for (const char *name : {"a.bmp", "B.BMP", "c.Bmp", "d.jpg", "e.txt"})
        sandbox.write(QString::fromLatin1(name), "x");
    // The names the dialog lists under each of its filters.
    std::vector<QStringList> listed;
    whenModalShows([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        for (const QString &filter : dialog->nameFilters()) {
            dialog->selectNameFilter(filter);
            QStringList names;
            QDeadlineTimer deadline(5000);
            while (!deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                names.clear();
                const QModelIndex root = view->rootIndex();
                for (int row = 0; row < view->model()->rowCount(root); ++row)
                    names << view->model()->index(row, 0, root).data().toString();
                if (names.size() >= 1 && deadline.remainingTime() < 4500)
                    break;
            }
            names.sort();
            listed.push_back(names);
        }
        static_cast<QDialog *>(dialog)->reject();
    });
    TSaveRequest request;
    request.initialDir = sandbox.path();
    request.filter = "BMP ﾌｧｲﾙ|*.BMP|JPG ﾌｧｲﾙ|*.JPG";
    TQtDialogs().SaveFile(request);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], QStringList({"B.BMP", "a.bmp", "c.Bmp"}));
    EXPECT_EQ(listed[1], QStringList({"d.jpg"}));
}

// The open dialog speaks the program's language and previews the preselected file at once.
TEST(QtFileDialogs, OpenIsInJapaneseAndPreviewsThePreselectedFile)
{
    ASSERT_TRUE(InstallQtTranslations()) << "qtbase_ja is not installed (qt6-translations-l10n)";
    testing_support::Sandbox sandbox;
    const QString picture = sandbox.write("a.jpg", "not really a picture");
    QString previewedWhenShown;
    QStringList buttons;
    QLabel *preview = nullptr;
    whenModalShows([&](QWidget *modal) {
        previewedWhenShown = preview->text();
        for (const QPushButton *button : modal->findChildren<QPushButton *>())
            buttons << button->text();
        qobject_cast<QDialog *>(modal)->reject();
    });
    TOpenRequest request;
    request.initialDir = sandbox.path();
    request.fileName = picture;
    request.filter = "JPEG (*.jpg)|*.jpg";
    request.preview = [&](QWidget *parent) {
        preview = new QLabel(parent);
        return TPreviewWidget{preview, [&](const QString &path) { preview->setText(path); }};
    };
    EXPECT_EQ(TQtDialogs().OpenFile(request), QString());
    EXPECT_EQ(previewedWhenShown, picture);
    EXPECT_TRUE(buttons.contains(QStringLiteral("キャンセル"))) << buttons.join(u'|').toStdString();
    EXPECT_FALSE(buttons.contains(QStringLiteral("Cancel")));
}
