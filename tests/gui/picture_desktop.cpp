// Deleting the shown file through the picture window, with the real windows and the folder
// watcher: the question, the file it names, and the display that follows the watcher.

#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "app/ZafMain.h"
#include "platform/Dialogs.h"
#include "platform/FileListBox.h"
#include "platform/Paths.h"
#include "platform/graphics/Image.h"
#include "support/Forms.h"
#include "view/View.h"
#include "watch/Watch.h"

using testing_support::folderIsWatched;
using testing_support::FormsTest;

namespace
{

bool waitFor(const std::function<bool()> &condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Answers the delete question after running what happens while it is up.
class QuestionWhile : public TDialogService
{
  public:
    QuestionWhile(std::function<void()> meanwhile, int answer)
        : meanwhile_(std::move(meanwhile)), answer_(answer)
    {
    }
    int MessageBox(const QString &text, const QString &caption, unsigned flags) override
    {
        asked.push_back({text, caption, flags});
        meanwhile_();
        return answer_;
    }
    void ShowMessage(const QString &text) override { asked.push_back({text, {}, MB_OK}); }
    QString OpenFile(const TOpenRequest &) override { return {}; }
    std::optional<TSaveResult> SaveFile(const TSaveRequest &) override { return std::nullopt; }

    struct Asked {
        QString text;
        QString caption;
        unsigned flags;
    };
    std::vector<Asked> asked;

  private:
    std::function<void()> meanwhile_;
    int answer_;
};

class DeleteShown : public FormsTest
{
  protected:
    QString folder;

    void Start(bool askFirst)
    {
        folder = PictureFolder();
        StartForms(QStringLiteral("[SetUp]\nExitDir=%1\nDel=%2\n")
                       .arg(folder, askFirst ? QStringLiteral("1") : QStringLiteral("0"))
                       .toUtf8());
        Show(0);
    }
    void Show(int index)
    {
        Form1->FileListBox1->SetItemIndex(index);
        Form1->ShowCurrentPicture();
    }
    QString Picture(char name) const
    {
        return folder + u'/' + QChar(name) + QStringLiteral(".bmp");
    }
    QuestionWhile &Answer(std::function<void()> meanwhile, int answer)
    {
        auto service = std::make_unique<QuestionWhile>(std::move(meanwhile), answer);
        QuestionWhile &installed = *service;
        SetDialogService(std::move(service));
        return installed;
    }
};

TEST_F(DeleteShown, NoKeepsTheFile)
{
    Start(true);
    QuestionWhile &dialogs = Answer([] {}, IDNO);
    Form2->Del->trigger();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].text, Picture('a') + QStringLiteral(" を削除します。"));
    EXPECT_EQ(dialogs.asked[0].caption, QStringLiteral("確認"));
    EXPECT_EQ(dialogs.asked[0].flags & MB_TYPEMASK, MB_YESNO);
    EXPECT_TRUE(QFile::exists(Picture('a')));
}

TEST_F(DeleteShown, YesDeletesTheFileNamedInTheQuestionAfterASlideshowStep)
{
    Start(true);
    QuestionWhile &dialogs = Answer([] { Form1->F_BtnClick(); }, IDYES);
    Form2->Del->trigger();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(ExtractFileName(Form1->CurrentFile), QStringLiteral("b.bmp"));
    EXPECT_FALSE(QFile::exists(Picture('a')));
    EXPECT_TRUE(QFile::exists(Picture('b')));
}

TEST_F(DeleteShown, WithoutTheQuestionAtOnceAndThePictureStaysUntilTheWatcherReports)
{
    Start(false);
    Show(1);
    ASSERT_TRUE(waitFor([this] { return folderIsWatched(folder); }));
    const QSize shownSize(Form2->Image1->Width(), Form2->Image1->Height());
    QuestionWhile &dialogs = Answer([] {}, IDNO);
    Form2->Del->trigger();
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_FALSE(QFile::exists(Picture('b')));
    EXPECT_EQ(QSize(Form2->Image1->Width(), Form2->Image1->Height()), shownSize);
    EXPECT_EQ(ExtractFileName(Form1->CurrentFile), QStringLiteral("b.bmp"));
    // The watcher's report shows the picture now at the deleted one's place.
    EXPECT_TRUE(waitFor([] { return ExtractFileName(Form1->CurrentFile) == "c.bmp"; }));
}

} // namespace
