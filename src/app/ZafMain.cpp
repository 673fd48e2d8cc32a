#include "app/ZafMain.h"

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTabWidget>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include "app/PanelArt.h"
#include "platform/Application.h"
#include "platform/FileListBox.h"
#include "platform/Paths.h"
#include "platform/Screen.h"
#include "platform/Timer.h"
#include "settings/SetZaf.h"
#include "spi/SPIRegister.h"
#include "spi/SPIs.h"
#include "view/Rota.h"
#include "view/SaveJpeg.h"
#include "view/View.h"
#include "watch/Watch.h"

TForm1 *Form1 = nullptr;
TForm2 *Form2 = nullptr;
TZafSet *ZafSet = nullptr;
TForm3 *Form3 = nullptr;
TForm4 *Form4 = nullptr;

namespace
{

const QColor kYellow(255, 255, 0);
const QColor kAqua(0, 255, 255);

QStringList &parameters()
{
    static QStringList list;
    return list;
}

} // namespace

int SlideshowInterval(int32_t time)
{
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(time) * 500, 0, INT_MAX));
}

bool TOpenDialog::Execute()
{
    TOpenRequest request;
    request.initialDir = InitialDir;
    request.fileName = FileName;
    request.filter = Filter;
    request.filterIndex = FilterIndex;
    request.preview = Preview;
    const QString chosen = Dialogs().OpenFile(request);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

TForm1::TForm1()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(Application ? Application->Title : QStringLiteral("ZAF Halcyon"));
    setFixedSize(PanelWidth, PanelHeight);
    move(DesignLeft, DesignTop);
    setFont(PanelFont());
    setFocusPolicy(Qt::StrongFocus);
    CreateControls();

    FileListBox1 = new TFileListBox;
    DirectoryWatcher1 = new TDirectoryWatcher(this);
    // The watcher has no folder until the first picture is shown.
    DirectoryWatcher1->SetDirectory(QString());
    DirectoryWatcher1->OnChange = [this](TDirectoryWatcher *sender, const QString &directory) {
        Guard([&] { DirectoryWatcher1Change(sender, directory); });
    };
    Timer1 = new TTimer(this);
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
    delete FileListBox1;
}

void TForm1::CreateControls()
{
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, PanelWidth, PanelHeight);
    Image1->setPixmap(QPixmap::fromImage(PanelBackground()));
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);

    Label1 = new TLabel(this, 12, 8, 44, 12, QStringLiteral("Folder ："), kYellow);
    Label2 = new TLabel(this, 12, 22, 52, 12, QStringLiteral("File Name"), kYellow);
    Label2->resize(Label2->sizeHint().width(), 12); // sized to its text
    Gauge1 = new TProgressBar(this, 10, 36, 221, 8);
    Gauge1->SetPosition(0);
    CountLabel = new TLabel(this, 238, 34, 50, 12, QStringLiteral(" 0/0"), Qt::white);
    DirLabel = new TLabel(this, 56, 8, 180, 12, QString(), kAqua);
    NameLabel = new TLabel(this, 70, 22, 166, 12, QString(), kAqua);
    AutoLabel = new TLabel(this, 246, 8, 43, 12, QStringLiteral("AUTO"), Qt::black);
    AutoLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ParLabel = new TLabel(this, 246, 22, 43, 12, QStringLiteral("AUTO"), Qt::black);
    ParLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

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
    // Enabled together with the picture window's save command.
    SpeedButton3->SetEnabled(false);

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
    case 27:
        if (Settings.Esc)
            close();
        Timer1->SetInterval(0);
        if (Form2 && Form2->isVisible())
            Form2->hide();
        else
            close();
        break;
    case 37:
        R_BtnClick();
        break;
    case 39:
        F_BtnClick();
        break;
    default:
        break;
    }
}

void TForm1::MouseWheel(int delta)
{
    if (delta == -120)
        F_BtnClick();
    else if (delta == 120)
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

int VirtualKeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Right:
        return 39;
    default:
        return 0;
    }
}

QStringList DroppedLocalFiles(const QMimeData &data)
{
    QStringList files;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    return files;
}

const QStringList &ProgramParameters()
{
    return parameters();
}

void CreateApplicationForms(const QStringList &programParameters)
{
    parameters() = programParameters;
    Form1 = new TForm1;
    Guard([] { Form1->FormCreate(); });
    ZafSet = new TZafSet;
    Guard([] { ZafSet->FormCreate(); });
    Form3 = new TForm3;
    Form4 = new TForm4;
    Form2 = new TForm2;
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
    delete Form4;
    Form4 = nullptr;
    delete Form3;
    Form3 = nullptr;
    delete ZafSet;
    ZafSet = nullptr;
    if (Form1) {
        Guard([] { Form1->FormDestroy(); });
        delete Form1;
        Form1 = nullptr;
    }
}
