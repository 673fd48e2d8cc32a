#include "view/View.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "dragout/DRPCOMEX.h"
#include "platform/Application.h"
#include "platform/Input.h"
#include "platform/ScreenScrollBar.h"
#include "platform/graphics/Image.h"
#include "settings/ViewerSettings.h"
#include "ui/FitMath.h"
#include "ui/PanelArt.h"
#include "view/ControlPanel.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(TControlPanel &panel) : panel_(panel)
{
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("ZAF Halycon"));
    setFont(PanelFont());
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBar(new TScreenScrollBar(Qt::Horizontal));
    setVerticalScrollBar(new TScreenScrollBar(Qt::Vertical));
    Resize(QSize(DesignWidth, DesignHeight));

    Image1 = new TImage;
    Image1->SetBounds(0, 0, 362, 298);
    Image1->SetIncrementalDisplay(true);
    Image1->installEventFilter(this);
    setWidget(Image1);
    DropSourceEx1 = new TDropSourceEx(this);

    CreateMenu();

    frameWatch_ = new QTimer(this);
    frameWatch_->setInterval(kFrameCheckInterval);
    connect(frameWatch_, &QTimer::timeout, this, [this] { PlaceFrameOnceFramed(); });
}

TForm2::~TForm2() = default;

QAction *TForm2::MenuItem(QMenu *menu, const QString &caption, void (TForm2::*handler)())
{
    QAction *item = menu->addAction(caption);
    connect(item, &QAction::triggered, this,
            [this, handler] { Guard([&] { (this->*handler)(); }); });
    return item;
}

QAction *TForm2::DisabledItem(QMenu *menu, const QString &caption)
{
    QAction *item = menu->addAction(caption);
    item->setEnabled(false);
    return item;
}

QAction *TForm2::ZoomItem(const QString &caption, void (TForm2::*handler)())
{
    QAction *item = MenuItem(Z1, caption, handler);
    item->setCheckable(true);
    ZoomGroup->addAction(item);
    return item;
}

void TForm2::CreateMenu()
{
    PopupMenu1 = new QMenu(this);
    connect(PopupMenu1, &QMenu::aboutToShow, this,
            [this] { Guard([this] { PopupMenu1Popup(); }); });

    Copy1 = MenuItem(PopupMenu1, QStringLiteral("コピー(&C)"), &TForm2::Copy1Click);
    // Enabled when the menu opens with a picture on the clipboard (PopupMenu1Popup).
    Paste1 = MenuItem(PopupMenu1, QStringLiteral("貼り付け(&P)"), &TForm2::Paste1Click);
    Paste1->setEnabled(false);
    SAVES1 = MenuItem(PopupMenu1, QStringLiteral("保存(&S)"), &TForm2::SAVES1Click);
    N9 = PopupMenu1->addSeparator();

    Z1 = PopupMenu1->addMenu(QStringLiteral("収縮表示(&Z)"));
    ZoomGroup = new QActionGroup(this);
    ZoomGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    N251 = ZoomItem(QStringLiteral(" 25%"), &TForm2::N251Click);
    N501 = ZoomItem(QStringLiteral(" 50%"), &TForm2::N501Click);
    N751 = ZoomItem(QStringLiteral(" 75%"), &TForm2::N751Click);
    N1001 = ZoomItem(QStringLiteral("100%"), &TForm2::N1001Click);
    N2001 = ZoomItem(QStringLiteral("200%"), &TForm2::N2001Click);
    N4001 = ZoomItem(QStringLiteral("400%"), &TForm2::N4001Click);
    AUTO1 = ZoomItem(QStringLiteral("AUTO"), &TForm2::AUTO1Click);

    N4 = PopupMenu1->addMenu(QStringLiteral("画像回転(&E)"));
    N901 = MenuItem(N4, QStringLiteral("右90度"), &TForm2::N901Click);
    N5 = MenuItem(N4, QStringLiteral("左９０度"), &TForm2::N5Click);
    N11 = MenuItem(N4, QStringLiteral("自由回転"), &TForm2::N11Click);
    N6 = N4->addSeparator();
    N7 = MenuItem(N4, QStringLiteral("左右反転(&H)"), &TForm2::N7Click);
    N8 = MenuItem(N4, QStringLiteral("上下反転(&V)"), &TForm2::N8Click);

    W1 = PopupMenu1->addMenu(QStringLiteral("壁紙に登録(&W)"));
    Tile1 = MenuItem(W1, QStringLiteral("並べて表示(&T)"), &TForm2::Tile1Click);
    C1 = MenuItem(W1, QStringLiteral("中央に表示(&C)"), &TForm2::C1Click);
    L1 = MenuItem(W1, QStringLiteral("拡大表示(&L)"), &TForm2::L1Click);
    N12 = MenuItem(W1, QStringLiteral("なし"), &TForm2::N12Click);
    N1 = PopupMenu1->addSeparator();

    N2 = MenuItem(PopupMenu1, QStringLiteral("プリンタ設定"), &TForm2::N2Click);
    Print1 = MenuItem(PopupMenu1, QStringLiteral("印刷(&P)"), &TForm2::Print1Click);
    N3 = PopupMenu1->addSeparator();

    Del = MenuItem(PopupMenu1, QStringLiteral("削除(&D)"), &TForm2::DelClick);
    N10 = PopupMenu1->addSeparator();

    ZAF1 = MenuItem(PopupMenu1, QStringLiteral("ZAF設定"), &TForm2::ZAF1Click);
    Exit1 = MenuItem(PopupMenu1, QStringLiteral("終了(&X)"), &TForm2::Exit1Click);
}

void TForm2::SetLeft(int left)
{
    Place(QPoint(left, y()));
}

void TForm2::SetTop(int top)
{
    Place(QPoint(x(), top));
}

// Before a window manager has framed the window, Qt can only put the window's own corner at the
// point; so the place is kept and given again, to the frame's corner, once the frame is known.
// Where no window manager frames the window, the window's corner is the place and the watch ends
// after a while.
void TForm2::Place(QPoint frameCorner)
{
    move(frameCorner);
    if (Framed()) {
        pendingPlace_.reset();
        return;
    }
    pendingPlace_ = frameCorner;
    frameChecks_ = 0;
    if (isVisible())
        frameWatch_->start();
}

void TForm2::PlaceFrameOnceFramed()
{
    if (!pendingPlace_) {
        frameWatch_->stop();
    } else if (Framed()) {
        const QMargins frame = windowHandle()->frameMargins();
        const QPoint client = *pendingPlace_ + QPoint(frame.left(), frame.top());
        pendingPlace_.reset();
        frameWatch_->stop();
        // With the size asked for last: while a resize is on its way to the server, the window may
        // still report the size from before it.
        windowHandle()->setGeometry(QRect(client, requestedSize_));
    } else if (++frameChecks_ >= kFrameChecks) {
        pendingPlace_.reset();
        frameWatch_->stop();
    }
}

void TForm2::Resize(QSize size)
{
    requestedSize_ = size;
    resize(size);
}

bool TForm2::Framed() const
{
    return windowHandle() && !windowHandle()->frameMargins().isNull();
}

int TForm2::ClientWidth() const
{
    return viewport()->width();
}

int TForm2::ClientHeight() const
{
    return viewport()->height();
}

void TForm2::SetClientWidth(int width)
{
    Resize(QSize(this->width() + (width - ClientWidth()), height()));
}

void TForm2::SetClientHeight(int height)
{
    Resize(QSize(width(), this->height() + (height - ClientHeight())));
}

void TForm2::SetClientSize(QSize client)
{
    const QSize bars(verticalScrollBar()->sizeHint().width(),
                     horizontalScrollBar()->sizeHint().height());
    const QSize image(Image1->Width(), Image1->Height());
    const int frame = 2 * frameWidth();
    Resize(FitMath::WindowSizeForClient(client, image, bars) + QSize(frame, frame));
    // The scroll area shows or hides its bars in calls it queues for itself; made now, the client
    // area has its size when this returns wherever the window's resize is immediate.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TForm2::FormCreate()
{
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    Place(QPoint(Panel().Settings().Form2Left, Panel().Settings().Form2Top));
    if (!ProgramParameters().isEmpty())
        OpenCommandLineFile();
}

void TForm2::FormDestroy()
{
    Panel().Settings().Form2Top = Top();
    Panel().Settings().Form2Left = Left();
}

void TForm2::closeEvent(QCloseEvent *event)
{
    // A secondary window only hides when it is closed.
    event->accept();
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    if (const int virtualKey = VirtualKeyOf(event->key()))
        Guard([&] { KeyDown(virtualKey); });
    // The window's own key handling: the arrows do not scroll the picture.
    QWidget::keyPressEvent(event);
}

void TForm2::wheelEvent(QWheelEvent *event)
{
    event->accept();
    const int delta = event->angleDelta().y();
    Guard([&] { MouseWheel(delta); });
}

void TForm2::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    PopupMenu1->popup(event->globalPos());
}

void TForm2::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DroppedLocalFiles(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm2::dragMoveEvent(QDragMoveEvent *event)
{
    if (!DroppedLocalFiles(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm2::dropEvent(QDropEvent *event)
{
    const QStringList files = DroppedLocalFiles(*event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    Guard([&] { WMDropFiles(files); });
}

void TForm2::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    if (pendingPlace_)
        frameWatch_->start();
}

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image1) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto *press = static_cast<QMouseEvent *>(event);
            const QPoint position = press->position().toPoint();
            Guard([&] { Image1MouseDown(press->button(), press->modifiers(), position); });
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            // As on a double click elsewhere: the double click, then the second press.
            const auto *press = static_cast<QMouseEvent *>(event);
            const QPoint position = press->position().toPoint();
            Guard([this] { Image1DblClick(); });
            Guard([&] { Image1MouseDown(press->button(), press->modifiers(), position); });
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}
