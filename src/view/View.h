#pragma once

// The picture window TForm2: an always-on-top tool window that shows the current picture in its
// image control, with scroll bars when the picture is larger than the window, and carries the
// pop-up menu of picture operations.

#include <cstdint>
#include <optional>

#include <QPoint>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/FileNames.h"
#include "view/SavePicture.h"

class QAction;
class QActionGroup;
class QMenu;
class QScrollBar;
class QTimer;
class TControlPanel;
class TDropSourceEx;
class TForm2;
class TGraphic;
class TImage;

extern TForm2 *Form2;

class TForm2 : public QScrollArea
{
    Q_OBJECT
  public:
    static constexpr int DesignWidth = 385;
    static constexpr int DesignHeight = 338;

    // Builds the window hidden, with its image control and menu; the handlers run later. The
    // panel is the control panel, which outlives the window.
    explicit TForm2(TControlPanel &panel);
    ~TForm2() override;

    // The control panel: the settings record, the picture list and the panel's operations.
    TControlPanel &Panel() const { return panel_; }

    // The zoom item chosen last: 0 none yet, 1 " 25%", 2 " 50%", 3 " 75%", 4 "100%", 5 "200%",
    // 6 "400%", 7 "AUTO".
    int32_t ZoomMode = 0;

    TImage *Image1 = nullptr;
    TDropSourceEx *DropSourceEx1 = nullptr; // drags the shown file out

    QMenu *PopupMenu1 = nullptr;
    QAction *Copy1 = nullptr;
    QAction *Paste1 = nullptr;
    QAction *SAVES1 = nullptr;
    QAction *N9 = nullptr;
    QMenu *Z1 = nullptr;
    QAction *N251 = nullptr;
    QAction *N501 = nullptr;
    QAction *N751 = nullptr;
    QAction *N1001 = nullptr;
    QAction *N2001 = nullptr;
    QAction *N4001 = nullptr;
    QAction *AUTO1 = nullptr;
    QActionGroup *ZoomGroup = nullptr; // the seven zoom items, one checked at most
    QMenu *N4 = nullptr;
    QAction *N901 = nullptr;
    QAction *N5 = nullptr;
    QAction *N11 = nullptr;
    QAction *N6 = nullptr;
    QAction *N7 = nullptr;
    QAction *N8 = nullptr;
    QMenu *W1 = nullptr;
    QAction *Tile1 = nullptr;
    QAction *C1 = nullptr;
    QAction *L1 = nullptr;
    QAction *N12 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    QAction *Print1 = nullptr;
    QAction *N3 = nullptr;
    QAction *Del = nullptr;
    QAction *N10 = nullptr;
    QAction *ZAF1 = nullptr;
    QAction *Exit1 = nullptr;

    // The window's place, the outer corner of its frame in screen pixels (the window's own corner
    // where no window manager frames it).
    int Left() const { return x(); }
    int Top() const { return y(); }
    void SetLeft(int left);
    void SetTop(int top);
    // The client area: the part inside the frame and the scroll bars. Setting a client size
    // changes the window's outer size by the same amount.
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    // Sizes the window at once so that its client area has this size, with the scroll bars that
    // the image control then needs; it does not wait for the scroll bars of the present size.
    void SetClientSize(QSize client);
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(DisplayName(caption)); }

    void FormCreate();
    void FormDestroy();

    // Saving as BMP or JPEG; the save dialog keeps its last choices within a run.
    TSaveDialog SaveDialog1 = PictureSaveDialog();
    void SAVES1Click();

    // Printing.
    void N2Click();
    void Print1Click();

    // Zoom and picture input.
    void ReapplyZoom();
    void N251Click();
    void N501Click();
    void N751Click();
    void N1001Click();
    void N2001Click();
    void N4001Click();
    void AUTO1Click();
    void ZAF1Click();
    void Exit1Click();
    void PopupMenu1Popup();

    // Wallpaper, clipboard and deletion.
    void Tile1Click();
    void C1Click();
    void L1Click();
    void N12Click();
    void SetWallpaper();
    void Copy1Click();
    void Paste1Click();
    void DelClick();
    void Image1DblClick();
    void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);
    void WMDropFiles(const QStringList &files);
    void OpenCommandLineFile();
    // Rotation and mirroring. RotatePicture puts source turned by angle degrees (clockwise)
    // into target, sizes the image control to the result and applies the zoom again; null stands
    // for an empty picture.
    void RotatePicture(TGraphic *target, int32_t angle, const TGraphic *source);
    void N901Click();
    void N5Click();
    void N11Click();
    void N7Click();
    void N8Click();

    // Windows virtual key codes (VK_ESCAPE, VK_LEFT, VK_RIGHT).
    void KeyDown(int virtualKey);
    // +WHEEL_DELTA one notch away from the user, -WHEEL_DELTA one notch towards.
    void MouseWheel(int delta);

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    // How often and how long a place given before the window was framed waits for the frame.
    static constexpr int kFrameCheckInterval = 25;
    static constexpr int kFrameChecks = 80;

    TControlPanel &panel_;
    std::optional<QPoint> pendingPlace_;
    QTimer *frameWatch_ = nullptr;
    int frameChecks_ = 0;
    QSize requestedSize_; // the outer size asked for last

    // Puts the frame's outer corner at this point.
    void Place(QPoint frameCorner);
    void PlaceFrameOnceFramed();
    void Resize(QSize size);
    // Whether a window manager has framed the window (its frame is known).
    bool Framed() const;

    // A fixed zoom scale's action: the item checked, the labels lit with the percentage, the mode.
    void Zoom(QAction *item, double factor, const QString &percent, int32_t mode);
    void CreateMenu();
    QAction *MenuItem(QMenu *menu, const QString &caption, void (TForm2::*handler)());
    QAction *DisabledItem(QMenu *menu, const QString &caption);
    QAction *ZoomItem(const QString &caption, void (TForm2::*handler)());
};
