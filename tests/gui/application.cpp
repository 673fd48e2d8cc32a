// The application object: the guard around handlers, the default error handler, the help command.

#include <functional>

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTimer>

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/HelpWindow.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "support/TestSupport.h"

namespace
{

const QString title = QStringLiteral("ZAF Halcyon");
const QString helpFile = QStringLiteral(ZAF_SOURCE_DIR "/data/Zaf.HLP");

bool runUntil(const std::function<bool()> &done, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class ApplicationTest : public testing::Test
{
  protected:
    ApplicationTest() { application_.Title = title; }
    TApplication application_;
    TScriptedDialogsScope dialogs_;
};

} // namespace

struct GuardCase {
    const char *name;
    std::function<void()> handler;
    const char *shown; // null: nothing is shown
};

void PrintTo(const GuardCase &value, std::ostream *out)
{
    *out << value.name;
}

class GuardedHandler : public testing::TestWithParam<GuardCase>
{
};

TEST_P(GuardedHandler, ShowsTheFailureOnceWithTheTitle)
{
    TApplication application;
    application.Title = title;
    TScriptedDialogsScope dialogs;
    Guard(GetParam().handler);
    if (!GetParam().shown) {
        EXPECT_TRUE(dialogs->Messages().empty());
        return;
    }
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, QString::fromUtf8(GetParam().shown));
    EXPECT_EQ(dialogs->Messages()[0].caption, title);
    EXPECT_EQ(dialogs->Messages()[0].flags, MB_OK | MB_ICONERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardedHandler,
    testing::Values(GuardCase{"ours", [] { throw EConvertError("'abc' は整数ではありません"); },
                              "'abc' は整数ではありません"},
                    GuardCase{"standard", [] { throw std::runtime_error("plain failure"); },
                              "plain failure"},
                    GuardCase{"unknown", [] { throw 42; }, "不明なエラーが発生しました"},
                    GuardCase{"abort", [] { throw EAbort(); }, nullptr},
                    GuardCase{"none", [] {}, nullptr}));

TEST(Guard, WithoutAnApplicationTheMessageGoesToStandardError)
{
    ASSERT_EQ(Application, nullptr);
    testing::internal::CaptureStderr();
    Guard([] { throw EFOpenError("a.jpg を開けません"); });
    Guard([] { throw EAbort(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.jpg を開けません\n");
}

TEST_F(ApplicationTest, AFailingTimerHandlerIsShownAndTheLoopCarriesOn)
{
    TTimer timer;
    timer.SetInterval(10);
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        throw EInvalidGraphic("画像の形式が正しくありません");
    };
    ASSERT_TRUE(runUntil([&] { return ticks >= 2; }, 10000));
    timer.SetEnabled(false);
    ASSERT_EQ(dialogs_->Messages().size(), static_cast<size_t>(ticks));
    EXPECT_EQ(dialogs_->Messages()[1].text, QStringLiteral("画像の形式が正しくありません"));
    EXPECT_EQ(dialogs_->Messages()[1].caption, title);
}

TEST_F(ApplicationTest, AMissingHelpFileIsReportedAndNothingOpens)
{
    testing_support::Sandbox sandbox;
    application_.HelpFile = sandbox.file("Zaf.HLP");
    EXPECT_FALSE(application_.HelpCommand(HELP_FINDER, 0));
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_TRUE(dialogs_->Messages()[0].text.contains(application_.HelpFile));
    EXPECT_EQ(dialogs_->Messages()[0].caption, title);
    EXPECT_TRUE(!application_.HelpWindow() || !application_.HelpWindow()->isVisible());
}

TEST_F(ApplicationTest, HelpFinderShowsContentsAndSearch)
{
    application_.HelpFile = helpFile;
    ASSERT_TRUE(application_.HelpCommand(HELP_FINDER, 0));
    EXPECT_TRUE(dialogs_->Messages().empty());
    THelpWindow *window = application_.HelpWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), title + QStringLiteral(" ヘルプ"));

    const QStringList contents = window->Contents();
    for (const char *heading : {"コントロールパネル", "画像ウィンドウ", "各種設定", "自由回転",
                                "JPEG 保存", "設定ファイル", "プラグイン", "キーボードとマウス"})
        EXPECT_TRUE(contents.filter(QString::fromUtf8(heading)).size() > 0) << heading;

    window->SearchField()->setText(QStringLiteral("スライドショー"));
    EXPECT_NE(window->StatusLabel()->text(), QStringLiteral("見つかりません"));
    EXPECT_EQ(window->Browser()->textCursor().selectedText(), QStringLiteral("スライドショー"));
    EXPECT_TRUE(window->FindNext());
    EXPECT_EQ(window->Search(QStringLiteral("存在しない語句ｘｙｚ")), 0);
    EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("見つかりません"));

    application_.HelpCommand(HELP_QUIT, 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ApplicationTest, HelpFromAModalDialogOutlivesTheDialog)
{
    application_.HelpFile = helpFile;
    auto dialog = std::make_unique<QDialog>();
    bool shownDuringDialog = false;
    QTimer::singleShot(0, dialog.get(), [&] {
        shownDuringDialog =
            application_.HelpCommand(HELP_FINDER, 0) && application_.HelpWindow()->isVisible();
        dialog->accept();
    });
    dialog->exec();
    EXPECT_TRUE(shownDuringDialog);
    ASSERT_NE(application_.HelpWindow(), nullptr);
    EXPECT_TRUE(application_.HelpWindow()->isVisible());

    ASSERT_TRUE(application_.HelpCommand(HELP_FINDER, 0));
    dialog.reset();
    ASSERT_NE(application_.HelpWindow(), nullptr);
    EXPECT_TRUE(application_.HelpWindow()->isVisible());
}

// Every window, button, menu item and setting the user meets is explained in the help file.
TEST(HelpDocument, NamesEveryWindowCommandAndSetting)
{
    const QString text = QString::fromUtf8(testing_support::readFile(helpFile));
    ASSERT_FALSE(text.isEmpty());
    const char *terms[] = {
        // settings file keys
        "ExitDir", "Form2Top", "Form2Left", "AutoZoom", "Center", "Time", "Quality", "Progressive",
        "SaveDir", "Panel", "Del", "Esc", "Jpeg", "[SetUp]", "zaf.ini",
        // pop-up menu
        "コピー", "貼り付け", "保存", "収縮表示", "25%", "50%", "75%", "100%", "200%", "400%",
        "AUTO", "画像回転", "右90度", "左９０度", "自由回転", "左右反転", "上下反転", "壁紙に登録",
        "並べて表示", "中央に表示", "拡大表示", "なし", "プリンタ設定", "印刷", "削除", "ZAF設定",
        "終了",
        // settings dialog
        "各種設定", "表示設定", "自動縮小表示", "連続表示間隔", "操作パネル表示位置", "左上",
        "左下", "右上", "右下", "Ｊｐｅｇ設定", "ＪＰＥＧ　圧縮率設定", "プログレッシブで保存",
        "保存時に圧縮率の確認", "その他設定", "削除時に確認", "ＥＳＣで即終了", "ﾊﾞｰｼﾞｮﾝ情報",
        "ｷｬﾝｾﾙ", "ﾍﾙﾌﾟ",
        // other dialogs and files
        "指定角度で回転します", "JPEG 保存", "高圧縮", "低圧縮", "BMP ﾌｧｲﾙ", "JPG ﾌｧｲﾙ",
        "ZAFWallpapar.bmp", ".spi", "Software\\Takechin\\Susie\\Plug-in", "registry.ini", "Esc",
        "←", "→", "ホイール", "ダブルクリック", "ドラッグ", "ドロップ"};
    for (const char *term : terms)
        EXPECT_TRUE(text.contains(QString::fromUtf8(term))) << term;
}
