#include "app/ZafMain.h"

#include <algorithm>
#include <future>

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "app/PanelLink.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/FileListBox.h"
#include "platform/FileNames.h"
#include "platform/Input.h"
#include "platform/Paths.h"
#include "platform/Screen.h"
#include "platform/Timer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegPrefetch.h"
#include "platform/graphics/Picture.h"
#include "settings/SetZaf.h"
#include "spi/SPIRegister.h"
#include "spi/SPIs.h"
#include "ui/FitMath.h"
#include "ui/PanelArt.h"
#include "view/Rota.h"
#include "view/SaveJpeg.h"
#include "view/View.h"
#include "watch/Watch.h"

TForm1 *Form1 = nullptr;

namespace
{

const QColor kYellow(255, 255, 0);
const QColor kAqua(0, 255, 255);

// When the shown picture has not been painted by then (its window hidden, say), the look-ahead
// at the next one starts anyway.
constexpr int kLookAheadAtLatestMs = 250;
// How often a running look-ahead is asked whether its picture is ready to be put into the
// server ahead of its step.
constexpr int kLookAheadPollMs = 10;
// Likewise the list of a large folder, read after the command line's picture is painted.
constexpr int kListAtLatestMs = 1000;

// The pattern list of the filter's first entry: the text between its first and second "|".
QString AllFormatsPattern(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    return parts.size() > 1 ? parts.at(1) : QString();
}

QSize PictureSize(const TImage &image)
{
    return QSize(image.Picture().Width(), image.Picture().Height());
}

QSize ImageSize(const TImage &image)
{
    return QSize(image.Width(), image.Height());
}

bool IsLargeFolder(const QString &folder)
{
    struct stat info {
    };
    return ::stat(FileNameBytes(folder).constData(), &info) == 0 &&
           info.st_size >= TForm1::LargeFolderBytes;
}

} // namespace

TForm1::TForm1()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(Application ? Application->Title : QStringLiteral("ZAF Halcyon"));
    setFixedSize(PanelWidth, PanelHeight);
    move(DesignLeft, DesignTop);
    setFont(PanelFont());
    setFocusPolicy(Qt::StrongFocus);
    CreateControls();

    link_ = std::make_unique<TPanelLink>(*this);
    DirectoryWatcher1 = new TDirectoryWatcher(this);
    // The watcher has no folder until the first picture is shown.
    DirectoryWatcher1->SetDirectory(QString());
    DirectoryWatcher1->OnChange = [this](TDirectoryWatcher *sender, const QString &directory) {
        Guard([&] { DirectoryWatcher1Change(sender, directory); });
    };
    Timer1->OnTimer = [this] { Timer1Timer(); };

    // The plug-in host finds the plug-ins and registers their formats before FormCreate runs.
    Guard([this] {
        SPIs1 = new TSPIs;
        SPIs1->OnSearch = AcceptImportPlugins;
        SPIs1->OnPictureRegister = LeaveJpegToJpegClass;
        SPIs1->Loaded();
    });
}

TForm1::~TForm1()
{
    delete SPIs1;
}

void TForm1::CreateControls()
{
    Image1 = new TPaintedPicture(this, PanelBackground);
    Image1->setGeometry(0, 0, PanelWidth, PanelHeight);
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);

    Label1 = new TLabel(this, 12, 8, 44, 12, QStringLiteral("Folder ："), kYellow);
    Label2 = new TLabel(this, 12, 22, 52, 12, QStringLiteral("File Name"), kYellow);
    Gauge1 = new TProgressBar(this, 10, 36, 221, 8);
    Gauge1->SetPosition(0);
    CountLabel = new TLabel(this, 238, 34, 50, 12, QStringLiteral(" 0/0"), Qt::white);
    // The headings, the counter and the zoom labels show their whole text, narrowed if need be.
    for (TLabel *label : {Label1, Label2, CountLabel})
        label->SetFitWidth(true);
    DirLabel = new TLabel(this, 56, 8, 180, 12, QString(), kAqua);
    NameLabel = new TLabel(this, 70, 22, 166, 12, QString(), kAqua);
    AutoLabel = new TLabel(this, 246, 8, 43, 12, QStringLiteral("AUTO"), Qt::black);
    AutoLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ParLabel = new TLabel(this, 246, 22, 43, 12, QStringLiteral("AUTO"), Qt::black);
    ParLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    AutoLabel->SetFitWidth(true);
    ParLabel->SetFitWidth(true);

    Panel1 = ButtonPanel(304, 11, 44, 14);
    ExitBt = GlyphButton(Panel1, 0, glyphs::Exit(), 1, 44, &TForm1::ExitBtClick);

    Panel2 = ButtonPanel(276, 53, 72, 20);
    R_Btn = GlyphButton(Panel2, 0, glyphs::PreviousStrip(), 4, 36, &TForm1::R_BtnClick);
    F_Btn = GlyphButton(Panel2, 36, glyphs::NextStrip(), 4, 36, &TForm1::F_BtnClick);

    Panel3 = ButtonPanel(139, 53, 40, 20);
    SpeedButton7 = GlyphButton(Panel3, 0, glyphs::Settings(), 1, 20, &TForm1::SpeedButton7Click);
    SpeedButton1 = GlyphButton(Panel3, 20, glyphs::Help(), 1, 20, &TForm1::SpeedButton1Click);

    Panel4 = ButtonPanel(12, 53, 120, 20);
    TopBt = GlyphButton(Panel4, 0, glyphs::FirstStrip(), 4, 20, &TForm1::TopBtClick);
    RrBt = GlyphButton(Panel4, 20, glyphs::BackwardStrip(), 4, 20, &TForm1::RrBtClick);
    FfBt = GlyphButton(Panel4, 40, glyphs::ForwardStrip(), 4, 20, &TForm1::FfBtClick);
    EndBt = GlyphButton(Panel4, 60, glyphs::LastStrip(), 4, 20, &TForm1::EndBtClick);
    StopBtn = GlyphButton(Panel4, 80, glyphs::Stop(), 1, 20, &TForm1::StopBtnClick);
    SpeedButton3 = GlyphButton(Panel4, 100, glyphs::Save(), 1, 20, &TForm1::SpeedButton3Click);
    for (TSpeedButton *toggle : {RrBt, FfBt}) {
        toggle->GroupIndex = 1;
        toggle->AllowAllUp = true;
    }

    Panel5 = ButtonPanel(304, 32, 44, 14);
    SpeedButton4 = GlyphButton(Panel5, 0, glyphs::Open(), 1, 44, &TForm1::SpeedButton4Click);
}

TSubPanel *TForm1::ButtonPanel(int left, int top, int width, int height)
{
    return new TSubPanel(this, left, top, width, height);
}

TSpeedButton *TForm1::GlyphButton(QWidget *parent, int left, const QImage &glyph, int numGlyphs,
                                  int width, void (TForm1::*handler)())
{
    auto *button = new TSpeedButton(parent, left, 0, width, parent->height());
    button->SetGlyph(glyph, numGlyphs);
    button->OnClick = [this, handler] { (this->*handler)(); };
    return button;
}

void TForm1::FormCreate()
{
    try {
        ReadOrCreateSettings(Settings, SettingsFilePath());
    } catch (const std::exception &error) {
        // The program comes up with the defaults the record then holds.
        ReportGuardedException(error);
    }
    PrepareFileList();
    Timer1->SetInterval(SlideshowInterval(Settings.Time));
    DirLabel->SetCaption(Settings.ExitDir);
}

void TForm1::FormShow()
{
    setAcceptDrops(true);
}

void TForm1::FormDestroy()
{
    WriteBackSettings(Settings, SettingsFilePath(), FileListBox1->Directory());
}

void TForm1::PlacePanel(int corner)
{
    const int c = std::clamp(corner, -1, 3);
    const QSize screen = ScreenSize();
    const int bottom = screen.height() - (PanelHeight + 30);
    const int right = screen.width() - PanelWidth;
    switch (c) {
    case 0:
        move(0, 0);
        break;
    case 1:
        move(0, bottom);
        break;
    case 2:
        move(right, 0);
        break;
    case 3:
        move(right, bottom);
        break;
    default:
        break;
    }
    Settings.Panel = c;
}

void TForm1::KeyDown(int virtualKey)
{
    switch (virtualKey) {
    case VK_ESCAPE:
        if (Settings.Esc)
            close();
        Timer1->SetInterval(0);
        if (Form2 && Form2->isVisible())
            Form2->hide();
        else
            close();
        break;
    case VK_LEFT:
        R_BtnClick();
        break;
    case VK_RIGHT:
        F_BtnClick();
        break;
    default:
        break;
    }
}

void TForm1::MouseWheel(int delta)
{
    if (delta == -WHEEL_DELTA)
        F_BtnClick();
    else if (delta == WHEEL_DELTA)
        R_BtnClick();
}

void TForm1::ExitBtClick()
{
    close();
}

void TForm1::SpeedButton1Click()
{
    Playing = false;
    Application->HelpFile = ExeDir() + QStringLiteral("/Zaf.HLP");
    Application->HelpCommand(HELP_FINDER, 0);
}

void TForm1::SpeedButton7Click()
{
    Playing = false;
    ZafSet->PageControl1->setCurrentIndex(0);
    ZafSet->exec();
}

void TForm1::SpeedButton3Click()
{
    Playing = false;
    if (Form2)
        Form2->SAVES1->trigger();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    Guard([this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent *event)
{
    closed_ = true;
    event->accept();
    QCoreApplication::exit(0);
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    if (const int virtualKey = VirtualKeyOf(event->key()))
        Guard([&] { KeyDown(virtualKey); });
    QWidget::keyPressEvent(event);
}

void TForm1::wheelEvent(QWheelEvent *event)
{
    event->accept();
    const int delta = event->angleDelta().y();
    Guard([&] { MouseWheel(delta); });
}

void TForm1::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    // Without a window manager that moves windows, the panel follows the mouse itself.
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void TForm1::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_)
        move(event->globalPosition().toPoint() - dragOffset_);
}

void TForm1::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DroppedLocalFiles(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    const QStringList files = DroppedLocalFiles(*event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    Guard([&] { WMDropFiles(files); });
}

// ---- The picture list and the slideshow ----

void TForm1::PrepareFileList()
{
    const QString startDir = DirectoryExists(Settings.ExitDir) ? Settings.ExitDir : ExeDir();
    OpenDialog1.InitialDir = startDir;
    FileListBox1->SetDirectory(startDir);

    OpenDialog1.Filter = TPicture::GraphicFilter();
    if (!OpenDialog1.Preview)
        OpenDialog1.Preview = MakePicturePreview;

    ListMask = AllFormatsPattern(OpenDialog1.Filter);
    FileListBox1->SetMask(ListMask);
}

void TForm1::ShowCurrentPicture()
{
    // Nothing selected (an empty list): say so before anything changes, so that the shown picture,
    // its name and the folder's watch stay as they were.
    if (Pictures.Index() < 0)
        throw Exception(QStringLiteral("表示する画像がありません"));

    listPositionPending_ = false;
    firstPicturePending_ = false;
    ShowSelectedPicture(true);
    ShowListPosition();
}

void TForm1::ShowSelectedPicture(bool watchFolder)
{
    Slideshow.PictureLoading();
    CurrentFile = FileListBox1->FileName();
    OpenDialog1.InitialDir = ExtractFilePath(CurrentFile);
    OpenDialog1.FileName = CurrentFile;
    if (watchFolder)
        WatchFolder(ExtractFileDir(CurrentFile));
    CurrentExt = ExtractFileExt(CurrentFile).toUpper();

    TImage *image = Form2->Image1;
    image->SetAutoSize(true);
    image->SetStretch(false);
    Form2->horizontalScrollBar()->setValue(0);
    Form2->verticalScrollBar()->setValue(0);
    image->SetLeft(0);
    image->SetTop(0);

    AutoLabel->SetFontColor(Qt::black);
    ParLabel->SetFontColor(Qt::black);

    const QSize screen = ScreenSize();
    ScreenHeight = screen.height();
    ScreenWidth = screen.width();

    // A failed load leaves everything below undone: the window keeps the previous picture.
    image->Picture().LoadFromFile(CurrentFile);

    Form2->SetCaption(QStringLiteral("ZAF Halycon  ") + CurrentFile);
    DirLabel->SetCaption(FileListBox1->Directory());
    NameLabel->SetCaption(ExtractFileName(CurrentFile));

    if (!Form2->isVisible())
        Form2->show();
    if (Settings.Center)
        CenterPictureWindow();
    Form2->N1001->setChecked(true);
    if (Settings.AutoZoom)
        AutoShrink();
    FitWindowToPicture();

    Slideshow.PictureShown();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::ShowListPosition()
{
    const int index = Pictures.Index();
    const int count = Pictures.Count();
    CountLabel->SetCaption(QStringLiteral("%1/%2").arg(index + 1).arg(count));
    Gauge1->SetMax(count - 1);
    Gauge1->SetPosition(index);
    PrefetchNextPicture();
}

bool TForm1::ListLater() const
{
    return !FileListBox1->Listed() && IsLargeFolder(FileListBox1->Directory());
}

void TForm1::ReadListInBackground(std::function<void()> onListed)
{
    // The folder is watched from before the reading starts, so that no change made meanwhile is
    // missed. Arming the watch of a large folder takes a while too: the worker does it first, and
    // the watcher takes it over later (WatchFolder).
    const QString folder = FileListBox1->Directory();
    auto armed = std::make_shared<std::promise<std::unique_ptr<TArmedWatch>>>();
    pendingWatch_ = armed->get_future();
    FileListBox1->ReadInBackground(std::move(onListed), [armed, folder] {
        armed->set_value(std::make_unique<TArmedWatch>(folder));
    });
}

void TForm1::WatchFolder(const QString &folder)
{
    if (folder == DirectoryWatcher1->Directory())
        return;
    // A watch armed by a reading's worker is taken when it is of this folder (it is armed first
    // thing, so this waits a moment at most); the watcher arms afresh otherwise.
    std::future<std::unique_ptr<TArmedWatch>> armed = std::move(pendingWatch_);
    DirectoryWatcher1->SetDirectory(folder, armed.valid() ? armed.get() : nullptr);
}

void TForm1::ShowPictureBeforeItsList()
{
    // The folder is read on a worker while the picture is loaded and painted.
    listPositionPending_ = false;
    firstPicturePending_ = false;
    ReadListInBackground(nullptr);
    try {
        ShowSelectedPicture(false);
    } catch (...) {
        // A picture that cannot be shown leaves its folder watched, as ShowCurrentPicture does.
        WatchFolder(ExtractFileDir(CurrentFile));
        throw;
    }
    listPositionPending_ = true;
    const auto readList = [this] { Guard([this] { ReadPendingList(); }); };
    Form2->Image1->CallAfterNextPaint(this, readList);
    QTimer::singleShot(kListAtLatestMs, this, readList);
}

void TForm1::ReadPendingList()
{
    if (!listPositionPending_)
        return;
    WatchFolder(ExtractFileDir(CurrentFile));
    FileListBox1->ReadInBackground([this] { Guard([this] { ShowPendingListPosition(); }); });
}

void TForm1::ShowPendingListPosition()
{
    if (!listPositionPending_)
        return;
    listPositionPending_ = false;
    ShowListPosition();
}

void TForm1::ShowFirstPictureAfterItsList()
{
    // Which picture is first is known only once the folder is listed: the window keeps the
    // shown picture until then and answers meanwhile; a step waits for the list.
    listPositionPending_ = false;
    firstPicturePending_ = true;
    ReadListInBackground([this] { Guard([this] { ShowPendingFirstPicture(); }); });
}

void TForm1::ShowPendingFirstPicture()
{
    if (!firstPicturePending_)
        return;
    firstPicturePending_ = false;
    WatchFolder(Pictures.Directory());
    if (Pictures.Count() == 0)
        return;
    Pictures.First();
    ShowCurrentPicture();
}

void TForm1::PrefetchNextPicture()
{
    int step = LastStep;
    if (Playing)
        step = Direction == TSlideshow::Backward ? -1 : 1;
    lookAhead_ = Pictures.NeighbourName(step);
    const unsigned turn = ++lookAheadTurn_;
    if (lookAhead_.isEmpty())
        return;
    Form2->Image1->CallAfterNextPaint(this, [this, turn] { StartLookAhead(turn); });
    QTimer::singleShot(kLookAheadAtLatestMs, this, [this, turn] { StartLookAhead(turn); });
}

void TForm1::StartLookAhead(unsigned turn)
{
    if (turn != lookAheadTurn_ || lookAhead_.isEmpty())
        return; // started already, or a later picture is wanted
    // The size the picture will be shown at if the window stays where it is, as ShowSelectedPicture
    // works it out; the look-ahead makes the scaled copy for it, which is drawn only if the
    // picture is shown at exactly that size.
    JpegPrefetch::TDisplaySize displaySize;
    if (Settings.AutoZoom) {
        const QSize screen = ScreenSize();
        const bool center = Settings.Center;
        const QPoint corner(Form2->Left(), Form2->Top());
        displaySize = [screen, center, corner](QSize picture) {
            const QPoint at = center ? FitMath::CenteredWindowPosition(picture, screen) : corner;
            const std::optional<FitMath::Shrink> shrink =
                FitMath::ShrinkToScreen(picture, picture, at, screen);
            return shrink ? shrink->imageSize : QSize();
        };
    }
    // Whatever the control prepared for an earlier look-ahead will not be shown now.
    Form2->Image1->DropNextPicture();
    JpegPrefetch::Start(lookAhead_, JpegPrefetch::TPriority::Idle, std::move(displaySize));
    const QString path = QDir::cleanPath(lookAhead_);
    lookAhead_.clear();
    PrepareLookAheadPicture(turn, path);
}

void TForm1::PrepareLookAheadPicture(unsigned turn, const QString &path)
{
    // Not once a step has come (which takes the picture or wants another) or the look-ahead was
    // dropped.
    if (turn != lookAheadTurn_ || JpegPrefetch::PendingPath() != path)
        return;
    if (!JpegPrefetch::Finished()) {
        QTimer::singleShot(kLookAheadPollMs, this,
                           [this, turn, path] { PrepareLookAheadPicture(turn, path); });
        return;
    }
    // Put into the X server now, the copy scaled ahead makes the step one copy there.
    Form2->Image1->PrepareNextPicture(JpegPrefetch::ReadyScaledCopy(path));
}

void TForm1::UpdateButtons()
{
    const bool back = Pictures.CanGoBack();
    R_Btn->SetEnabled(back);
    RrBt->SetEnabled(back);
    TopBt->SetEnabled(back);

    const bool forward = Pictures.CanGoForward();
    FfBt->SetEnabled(forward);
    F_Btn->SetEnabled(forward);
    EndBt->SetEnabled(forward);
}

void TForm1::F_BtnClick()
{
    LastStep = 1;
    if (Pictures.Next())
        ShowCurrentPicture();
    UpdateButtons();
}

void TForm1::R_BtnClick()
{
    LastStep = -1;
    if (Pictures.Back())
        ShowCurrentPicture();
    UpdateButtons();
}

void TForm1::TopBtClick()
{
    Pictures.First();
    Playing = false;
    ShowCurrentPicture();
    UpdateButtons();
}

void TForm1::EndBtClick()
{
    Pictures.Last();
    Playing = false;
    ShowCurrentPicture();
    UpdateButtons();
}

void TForm1::FfBtClick()
{
    Slideshow.Toggle(TSlideshow::Forward, FfBt->Down());
}

void TForm1::RrBtClick()
{
    Slideshow.Toggle(TSlideshow::Backward, RrBt->Down());
}

void TForm1::StopBtnClick()
{
    Slideshow.Stop();
    FfBt->SetDown(false);
    RrBt->SetDown(false);
}

void TForm1::Timer1Timer()
{
    switch (Slideshow.Tick()) {
    case TSlideshow::TStep::Next:
        F_BtnClick();
        break;
    case TSlideshow::TStep::Back:
        R_BtnClick();
        break;
    case TSlideshow::TStep::Stay:
        break;
    }
}

void TForm1::SpeedButton4Click()
{
    Playing = false;
    if (!OpenDialog1.Execute())
        return;
    FileListBox1->SetFileName(OpenDialog1.FileName);
    CurrentFile = OpenDialog1.FileName;
    // A file of a large folder not read yet: the picture first, the folder's list after it.
    if (ListLater() && FileListBox1->HasSelection()) {
        ShowPictureBeforeItsList();
        return;
    }
    ShowCurrentPicture();
    DirectoryWatcher1->SetDirectory(FileListBox1->Directory());
}

void TForm1::OpenDroppedPath(const QString &path)
{
    FileListBox1->SetFileName(path);
    // A large folder not read yet is read on a worker: a file's picture is shown first, a
    // folder's first picture once the folder is listed.
    if (ListLater() && FileListBox1->HasSelection()) {
        ShowPictureBeforeItsList();
        return;
    }
    if (ListLater() && DirectoryExists(path)) {
        ShowFirstPictureAfterItsList();
        return;
    }
    if (Pictures.SelectOpened(path))
        ShowCurrentPicture();
    DirectoryWatcher1->SetDirectory(Pictures.Directory());
}

void TForm1::OpenCommandLinePath(const QString &path)
{
    CurrentFile = path;
    OpenDialog1.FileName = path;
    Pictures.ApplyWithMask(path, ListMask);
    // A large folder is read on a worker while the panel comes up; its first picture is shown
    // once it is listed, as for a dropped one.
    if (ListLater() && DirectoryExists(path)) {
        ShowFirstPictureAfterItsList();
        return;
    }
    if (!Pictures.Open(path))
        return;
    // The picture first, the list of a large folder after it is painted.
    if (ListLater() && FileListBox1->HasSelection())
        ShowPictureBeforeItsList();
    else
        ShowCurrentPicture();
}

void TForm1::WMDropFiles(const QStringList &files)
{
    if (!files.isEmpty() && Pictures.FileName() != files.last())
        OpenDroppedPath(files.last());
    Form2->activateWindow();
    Form2->setFocus();
}

void TForm1::DirectoryWatcher1Change(TDirectoryWatcher *, const QString &directory)
{
    // While the list reads a folder it has moved to (a dropped one), the folder still watched is
    // no concern of it: the new folder's first picture and its watch follow that reading.
    if (!FileListBox1->Listed() && QDir::cleanPath(directory) != FileListBox1->Directory())
        return;
    // A large folder listed already is read again on a worker; the steps meanwhile go through
    // the list as it stands, and the rule is applied to the picture shown when the list is in.
    if (FileListBox1->Listed() && IsLargeFolder(FileListBox1->Directory())) {
        Pictures.FolderChangedInBackground([this] { return CurrentFile; },
                                           [this](TPictureList::TFolderChange change) {
                                               Guard([&] { ShowFolderChange(change); });
                                           });
        return;
    }
    ShowFolderChange(Pictures.FolderChanged(CurrentFile));
}

void TForm1::ShowFolderChange(TPictureList::TFolderChange change)
{
    switch (change) {
    case TPictureList::TFolderChange::Unchanged:
    case TPictureList::TFolderChange::Reselected:
        break;
    case TPictureList::TFolderChange::Emptied:
        NameLabel->SetCaption(QString());
        CountLabel->SetCaption(QStringLiteral("0/0"));
        Form2->Image1->SetAutoSize(false);
        Form2->Image1->SetBounds(Form2->Image1->Left(), Form2->Image1->Top(), 0, 0);
        break;
    case TPictureList::TFolderChange::MovedOn:
        ShowCurrentPicture();
        UpdateButtons();
        break;
    }
}

// ---- Fitting the picture window to the screen ----

void TForm1::CenterPictureWindow()
{
    const QPoint position = FitMath::CenteredWindowPosition(PictureSize(*Form2->Image1),
                                                            QSize(ScreenWidth, ScreenHeight));
    Form2->SetTop(position.y());
    Form2->SetLeft(position.x());
}

void TForm1::AutoShrink()
{
    TImage *image = Form2->Image1;
    const std::optional<FitMath::Shrink> shrink = FitMath::ShrinkToScreen(
        PictureSize(*image), ImageSize(*image), QPoint(Form2->Left(), Form2->Top()),
        QSize(ScreenWidth, ScreenHeight));
    if (!shrink)
        return;

    // The control must stop following the picture's size before it is given a size of its own.
    image->SetAutoSize(false);
    image->SetStretch(true);
    image->SetWidth(shrink->imageSize.width());
    image->SetHeight(shrink->imageSize.height());

    AutoLabel->SetFontColor(Qt::yellow);
    AutoLabel->SetCaption(QStringLiteral("AUTO"));
    ParLabel->SetFontColor(Qt::yellow);
    ParLabel->SetCaption(QString::number(shrink->percent) + QLatin1Char('%'));
    Form2->AUTO1->setChecked(true);
}

void TForm1::FitWindowToPicture()
{
    // The client area each side at most the room to the screen's edge less 20 pixels, sized in one
    // step with the scroll bars the image needs in it: under X a window's scroll bars settle only
    // after its resize has come back from the server, so the client size of the moment cannot be
    // trusted between the steps.
    const QSize client = FitMath::FittedClientSize(
        ImageSize(*Form2->Image1), QSize(Form2->ClientWidth(), Form2->ClientHeight()),
        QPoint(Form2->Left(), Form2->Top()), QSize(ScreenWidth, ScreenHeight));
    Form2->SetClientSize(client);
}

// ---- The windows of the program ----

void CreateApplicationForms(const QStringList &programParameters)
{
    SetProgramParameters(programParameters);
    Form1 = new TForm1;
    Guard([] { Form1->FormCreate(); });
    // The dialogs are made when first opened; the panel takes the corner the settings name now.
    ZafSet.SetMaker([] {
        auto *dialog = new TZafSet(Form1->Link());
        Guard([dialog] { dialog->FormCreate(); });
        return dialog;
    });
    Guard([] { Form1->PlacePanel(Form1->Settings.Panel); });
    Form3.SetMaker([] { return new TForm3; });
    Form4.SetMaker([] { return new TForm4; });
    Form2 = new TForm2(Form1->Link());
    Guard([] { Form2->FormCreate(); });

    Form1->show();
    if (Form2->isVisible()) {
        Form2->raise();
        Form2->activateWindow();
    }
}

void DestroyApplicationForms()
{
    if (Form2) {
        Guard([] { Form2->FormDestroy(); });
        delete Form2;
        Form2 = nullptr;
    }
    Form4.Destroy();
    Form3.Destroy();
    ZafSet.Destroy();
    if (Form1) {
        Guard([] { Form1->FormDestroy(); });
        delete Form1;
        Form1 = nullptr;
    }
}
