/*
 * Builds the tabbed settings dialog in code at fixed pixel positions and moves values between its
 * controls and the host's settings. Each time the dialog is shown, the controls other than the
 * panel corner are loaded from the settings; that one is set in FormCreate. While the dialog is
 * open, a slider and its arrows follow each other, and nothing reaches the settings until OK
 * copies every control back. The JPEG quality group and the radio group are built by separate
 * pieces that know nothing of the settings.
 */
#include "settings/SetZaf.h"

#include <algorithm>
#include <cstdint>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>

#include "platform/Application.h"
#include "platform/Paths.h"
#include "settings/SettingsHost.h"
#include "ui/DialogButton.h"
#include "ui/PanelArt.h"

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(QWidget *parent, const QString &caption, const QStringList &items,
                         int columns)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this))
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
    const int count = static_cast<int>(items.size());
    // Rounds up, so a partly filled last column still fits: 5 items in 2 columns give (5 + 1) / 2
    // = 3 rows. An empty list gives 0 rows, but then the loop that divides by it never runs.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i) {
        auto *button = new QRadioButton(items[i], this);
        // The id is the item's index, which ItemIndex and Button rely on. With 4 items in 2
        // columns, item 2 lands in row 0 of column 1.
        buttons_->addButton(button, i);
        // Items fill the first column from the top, then the next.
        grid->addWidget(button, i % rows, i / rows);
    }
}

// Gives -1 when no button is checked, the same value SetItemIndex takes to clear the group.
int TRadioGroup::ItemIndex() const
{
    return buttons_->checkedId();
}

// Out-of-range values are clamped rather than refused: with 4 items, 7 selects item 3 and -5
// becomes -1, which clears the choice. An empty group has an upper limit of -1, so it always takes
// the clearing branch.
void TRadioGroup::SetItemIndex(int index)
{
    index = std::min(std::max(index, -1), Count() - 1);
    if (index < 0) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while
        // the buttons are cleared and then restored.
        buttons_->setExclusive(false);
        for (QAbstractButton *button : buttons_->buttons())
            button->setChecked(false);
        buttons_->setExclusive(true);
        return;
    }
    buttons_->button(index)->setChecked(true);
}

// Returns nullptr for an index that has no button.
QAbstractButton *TRadioGroup::Button(int index) const
{
    return buttons_->button(index);
}

int TRadioGroup::Count() const
{
    return static_cast<int>(buttons_->buttons().size());
}

// ---- the JPEG quality group ----

namespace
{

QLabel *PlacedLabel(QWidget *parent, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->move(left, top);
    // No layout manages these labels, so each must be sized to its text here, and again after a
    // later font change.
    label->adjustSize();
    return label;
}

QCheckBox *PlacedCheckBox(QWidget *parent, const QString &caption, int left, int top, int width)
{
    auto *box = new QCheckBox(caption, parent);
    box->setGeometry(left, top, width, 17);
    return box;
}

QSlider *TrackBar(QWidget *parent, int left, int top, int width, int min, int max)
{
    auto *bar = new QSlider(Qt::Horizontal, parent);
    bar->setGeometry(left, top, width, 22);
    bar->setRange(min, max);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setTickInterval(10);
    bar->setTickPosition(QSlider::TicksBelow);
    return bar;
}

// The size is in pixels because the controls around the text are placed by pixel coordinates too.
QFont PixelFont(int pixelSize, bool bold)
{
    QFont font = PanelFont();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

// The widgets belong to the parent through Qt's ownership; the returned struct only carries
// pointers to them. Nothing links the slider to the arrows here, so the caller has to connect both
// directions. Both start at 80 and share the range 1 to 100, which must stay equal if one is
// changed.
TJpegQualityGroup CreateJpegQualityGroup(QWidget *parent, int left, int top)
{
    TJpegQualityGroup group;
    group.GroupBox1 = new QGroupBox(QStringLiteral("ＪＰＥＧ　圧縮率設定"), parent);
    group.GroupBox1->setGeometry(left, top, 333, 81);
    group.Label10 = PlacedLabel(group.GroupBox1, QStringLiteral("高圧縮"), 4, 26);
    group.Label9 = PlacedLabel(group.GroupBox1, QStringLiteral("低圧縮"), 232, 26);
    group.Label11 =
        PlacedLabel(group.GroupBox1, QStringLiteral("低画質　←----------→　高画質"), 54, 54);
    group.JpgBar = TrackBar(group.GroupBox1, 48, 22, 183, 1, 100);
    group.JpgBar->setValue(80);
    group.Edit2 = new QLineEdit(group.GroupBox1);
    group.Edit2->setGeometry(272, 22, 37, 20);
    group.UpDown2 = new TUpDown(group.GroupBox1, 309, 22, 15, 20, 1, 100, 80);
    group.UpDown2->SetAssociate(group.Edit2);
    return group;
}

// ---- TZafSet ----

TFormOnDemand<TZafSet> ZafSet;

TZafSet::TZafSet(TSettingsHost &host) : host_(host)
{
    setWindowTitle(QStringLiteral("各種設定"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(PanelFont());
    setFixedSize(358, 245);
    move(553, 121);

    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(0, 0, 358, 210);
    CreateDisplayPage();
    CreateJpegPage();
    CreateOtherPage();
    CreateVersionPage();

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 210, 358, 35);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    BitBtn1 = new TDialogButton(QStyle::SP_DialogOkButton, QStringLiteral("OK"), Panel1);
    BitBtn1->setGeometry(20, 4, 100, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = new TDialogButton(QStyle::SP_DialogCancelButton, QStringLiteral("ｷｬﾝｾﾙ"), Panel1);
    BitBtn2->setGeometry(130, 4, 100, 25);
    BitBtn3 = new TDialogButton(QStyle::SP_DialogHelpButton, QStringLiteral("ﾍﾙﾌﾟ(&H)"), Panel1);
    BitBtn3->setGeometry(238, 4, 100, 25);
    // With auto-default off, Enter pressed while Help has the focus still goes to the default
    // button, OK.
    BitBtn3->setAutoDefault(false);

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        Guard([this] { BitBtn1Click(); });
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn3, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn3Click(); }); });
}

void TZafSet::CreateDisplayPage()
{
    TabSheet1 = new QWidget;
    PageControl1->addTab(TabSheet1, QStringLiteral("表示設定"));
    ZoomChk = PlacedCheckBox(TabSheet1, QStringLiteral("自動縮小表示"), 16, 12, 97);
    CenterChk = PlacedCheckBox(TabSheet1, QStringLiteral("中央に表示"), 16, 32, 97);
    Label6 = PlacedLabel(TabSheet1, QStringLiteral("連続表示間隔　(0.5～60秒)"), 16, 56);
    // One step is half a second, so 0 to 120 spans 0 to 60 seconds. UpDown1 below uses the same
    // range and unit, which lets positions be copied across unconverted.
    TimeBar = TrackBar(TabSheet1, 14, 74, 241, 0, 120);
    Edit1 = new QLineEdit(TabSheet1);
    Edit1->setGeometry(260, 72, 37, 20);
    Edit1->setReadOnly(true);
    UpDown1 = new TUpDown(TabSheet1, 297, 72, 15, 20, 0, 120, 0);
    UpDown1->SetAssociate(Edit1);
    Label7 = PlacedLabel(TabSheet1, QStringLiteral("秒"), 318, 74);
    Label7->setFont(PixelFont(16, false));
    Label7->adjustSize();
    RadioGroup1 = new TRadioGroup(TabSheet1, QStringLiteral("操作パネル表示位置"),
                                  {QStringLiteral("左上"), QStringLiteral("左下"),
                                   QStringLiteral("右上"), QStringLiteral("右下")},
                                  2);
    RadioGroup1->setGeometry(12, 104, 219, 59);

    // Connected last, once the arrows and the edit that TimeBarChange writes to exist.
    connect(TimeBar, &QSlider::valueChanged, this, [this] { Guard([this] { TimeBarChange(); }); });
    UpDown1->OnClick = [this] { UpDown1Click(); };
}

void TZafSet::CreateJpegPage()
{
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet2, QStringLiteral("Ｊｐｅｇ設定"));
    // The struct is a local, but copying its pointers is enough since the widgets live as long as
    // their tab page.
    const TJpegQualityGroup group = CreateJpegQualityGroup(TabSheet2, 6, 6);
    GroupBox1 = group.GroupBox1;
    Label10 = group.Label10;
    Label9 = group.Label9;
    Label11 = group.Label11;
    JpgBar = group.JpgBar;
    Edit2 = group.Edit2;
    UpDown2 = group.UpDown2;
    ProgChk = PlacedCheckBox(TabSheet2, QStringLiteral("プログレッシブで保存"), 8, 98, 147);
    JpgChk = PlacedCheckBox(TabSheet2, QStringLiteral("保存時に圧縮率の確認"), 8, 122, 161);

    connect(JpgBar, &QSlider::valueChanged, this, [this] { Guard([this] { JpgBarChange(); }); });
    UpDown2->OnClick = [this] { UpDown2Click(); };
}

void TZafSet::CreateOtherPage()
{
    TabSheet3 = new QWidget;
    PageControl1->addTab(TabSheet3, QStringLiteral("その他設定"));
    DelChk = PlacedCheckBox(TabSheet3, QStringLiteral("削除時に確認"), 20, 20, 97);
    EscChk = PlacedCheckBox(TabSheet3, QStringLiteral("ＥＳＣで即終了"), 20, 44, 97);
}

void TZafSet::CreateVersionPage()
{
    TabSheet4 = new QWidget;
    PageControl1->addTab(TabSheet4, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    Image1 = new QLabel(TabSheet4);
    Image1->setPixmap(QPixmap::fromImage(ZafLogo()));
    Image1->move(78, 4);
    Image1->adjustSize();
    const QFont bold = PixelFont(13, true);
    Label1 = PlacedLabel(TabSheet4, QStringLiteral("Zaf Slide Reel"), 56, 110);
    Label2 = PlacedLabel(TabSheet4, QStringLiteral("Version 2.000"), 56, 124);
    Label3 = PlacedLabel(TabSheet4, QStringLiteral("ZAF プロジェクト制作"), 56, 137);
    Label5 =
        PlacedLabel(TabSheet4, QStringLiteral("ご意見・不具合はプロジェクトの窓口まで"), 56, 152);
    for (QLabel *label : {Label1, Label2, Label3, Label5}) {
        label->setFont(bold);
        label->adjustSize();
    }
}

void TZafSet::FormCreate()
{
    // The panel took this corner as the program started (PlacePanel brought it into -1 … 3).
    RadioGroup1->SetItemIndex(host_.Settings().Panel);
}

// Reloads the controls from the stored settings, which replaces edits left over from a cancelled
// showing.
void TZafSet::FormShow()
{
    const TViewerSettings &settings = host_.Settings();
    ZoomChk->setChecked(settings.AutoZoom);
    CenterChk->setChecked(settings.Center);
    {
        // Blocked so that loading does not run TimeBarChange; the arrows and the text are set
        // explicitly below. The slider itself limits an out-of-range setting to 0 to 120.
        const QSignalBlocker quiet(TimeBar);
        TimeBar->setValue(settings.Time);
    }
    // The arrows keep a 16-bit position.
    UpDown1->SetPosition(static_cast<int16_t>(settings.Time));
    // Comes after SetPosition so that Edit1, the arrows' associated edit, ends up showing seconds.
    // The text is taken from the slider, hence from the limited value.
    ShowIntervalText();
    {
        const QSignalBlocker quiet(JpgBar);
        JpgBar->setValue(settings.Quality);
    }
    UpDown2->SetPosition(static_cast<int16_t>(settings.Quality));
    ProgChk->setChecked(settings.Progressive);
    DelChk->setChecked(settings.Del);
    EscChk->setChecked(settings.Esc);
    JpgChk->setChecked(settings.Jpeg);
}

void TZafSet::ShowIntervalText()
{
    // Half-second steps become tenths of a second, so the text can be cut from whole digits
    // without floating point: step 1 gives 5, step 25 gives 125.
    const int tenths = TimeBar->value() * 5;
    const QString digits = QString::number(tenths);
    // The branches go by digit count, with the point before the last digit: 5 becomes "0.5", 10
    // becomes "1.0" and 125 becomes "12.5". The slider's maximum of 120 gives 600, shown as
    // "60.0", so the last branch covers the top of the range.
    if (tenths < 10)
        Edit1->setText(QStringLiteral("0.") + digits);
    else if (tenths < 100)
        Edit1->setText(digits.left(1) + QLatin1Char('.') + digits.mid(1, 1));
    else if (tenths <= 1000)
        Edit1->setText(digits.left(2) + QLatin1Char('.') + digits.mid(2, 1));
}

// Runs when the slider moves; the arrows are brought along first, then the text is rewritten in
// seconds.
void TZafSet::TimeBarChange()
{
    UpDown1->SetPosition(TimeBar->value());
    ShowIntervalText();
}

void TZafSet::UpDown1Click()
{
    {
        // Without the blocker the slider's change would run TimeBarChange and write the position
        // back into the arrows being handled. Since that handler stays silent, the text has to be
        // refreshed separately below.
        const QSignalBlocker quiet(TimeBar);
        TimeBar->setValue(UpDown1->Position());
    }
    ShowIntervalText();
}

void TZafSet::JpgBarChange()
{
    UpDown2->SetPosition(JpgBar->value());
}

// The mirror of JpgBarChange; the blocker stops the slider from answering with another write to
// UpDown2.
void TZafSet::UpDown2Click()
{
    const QSignalBlocker quiet(JpgBar);
    JpgBar->setValue(UpDown2->Position());
}

// Copies the controls into the host's own settings object, taken by reference, so each assignment
// takes effect at once. Time and quality are read from the sliders, which the arrows keep in step.
void TZafSet::BitBtn1Click()
{
    TViewerSettings &settings = host_.Settings();
    settings.AutoZoom = ZoomChk->isChecked();
    settings.Center = CenterChk->isChecked();
    settings.Time = TimeBar->value();
    // Called without a value, so the new Time has to be stored before it.
    host_.ApplySlideshowInterval();
    settings.Quality = JpgBar->value();
    settings.Progressive = ProgChk->isChecked();
    settings.Del = DelChk->isChecked();
    settings.Esc = EscChk->isChecked();
    settings.Jpeg = JpgChk->isChecked();
    // The corner goes through the host instead of being assigned here; -1 is passed when no corner
    // is chosen.
    host_.PlacePanel(RadioGroup1->ItemIndex());
}

// The help file path is set before each command, built from the program's own directory.
void TZafSet::BitBtn3Click()
{
    Application->HelpFile = ExeDir() + QStringLiteral("/Zaf.HLP");
    Application->HelpCommand(HELP_FINDER, 0);
}

// Ties the loading to the show event, so it runs again for each showing of the same dialog object,
// not just after construction.
void TZafSet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    Guard([this] { FormShow(); });
}
