#pragma once

// The control panel TForm1: the program's main window, a small borderless always-on-top panel
// with the folder and file labels, the counter, the progress bar and the glyph buttons. It owns
// the settings record, the picture list and the slideshow for the whole run; its handlers are
// short calls into the picture list and the slideshow, and the other windows reach it through
// TControlPanel.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/GlyphControls.h"
#include "app/OpenDialog.h"
#include "app/PictureList.h"
#include "app/Slideshow.h"
#include "settings/ViewerSettings.h"

class QLabel;
class TArmedWatch;
class TControlPanel;
class TDirectoryWatcher;
class TFileListBox;
class TForm1;
class TSPIs;
class TTimer;

extern TForm1 *Form1;

class TForm1 : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int PanelWidth = 360;
    static constexpr int PanelHeight = 80;
    static constexpr int DesignLeft = 849;
    static constexpr int DesignTop = 130;

    // Builds the controls and loads the plug-ins; the handlers run later (FormCreate).
    TForm1();
    ~TForm1() override;

    // The settings record, the picture list and the slideshow, with the state the other windows
    // read under its own names.
    TViewerSettings Settings;
    TPictureList Pictures;
    TSlideshow Slideshow;
    int LastStep = 1; // +1 after a step forward, −1 after a step back
    QString CurrentFile;
    QString CurrentExt;
    QString ListMask;
    TPlaying &Playing = Slideshow.Playing;
    int32_t &Direction = Slideshow.Direction; // 0 none, 1 forward, 2 backward
    int32_t ScreenHeight = 0;
    int32_t ScreenWidth = 0;

    // Controls, in their creation and drawing order.
    QLabel *Image1 = nullptr; // the background picture
    TLabel *Label1 = nullptr;
    TLabel *Label2 = nullptr;
    TProgressBar *Gauge1 = nullptr;
    TLabel *CountLabel = nullptr;
    TLabel *DirLabel = nullptr;
    TLabel *NameLabel = nullptr;
    TLabel *AutoLabel = nullptr;
    TLabel *ParLabel = nullptr;
    TSubPanel *Panel1 = nullptr;
    TSpeedButton *ExitBt = nullptr;
    TSubPanel *Panel2 = nullptr;
    TSpeedButton *R_Btn = nullptr;
    TSpeedButton *F_Btn = nullptr;
    TSubPanel *Panel3 = nullptr;
    TSpeedButton *SpeedButton7 = nullptr;
    TSpeedButton *SpeedButton1 = nullptr;
    TSubPanel *Panel4 = nullptr;
    TSpeedButton *TopBt = nullptr;
    TSpeedButton *RrBt = nullptr;
    TSpeedButton *FfBt = nullptr;
    TSpeedButton *EndBt = nullptr;
    TSpeedButton *StopBtn = nullptr;
    TSpeedButton *SpeedButton3 = nullptr;
    TSubPanel *Panel5 = nullptr;
    TSpeedButton *SpeedButton4 = nullptr;
    TFileListBox *FileListBox1 = &Pictures.Files();
    TDirectoryWatcher *DirectoryWatcher1 = nullptr;
    TTimer *Timer1 = &Slideshow.Timer();
    TSPIs *SPIs1 = nullptr;
    TOpenDialog OpenDialog1;

    // Creation, showing and destruction.
    void FormCreate();
    void FormShow();
    void FormDestroy();

    // Moves the panel into a screen corner (0 top left, 1 bottom left, 2 top right, 3 bottom
    // right, -1 stays) and stores the corner, brought into -1 … 3, in the Panel setting.
    void PlacePanel(int corner);

    // The panel's keys (Windows virtual key codes: Escape 27, Left 37, Right 39) and wheel
    // (+120 one notch away from the user, -120 one notch towards).
    void KeyDown(int virtualKey);
    void MouseWheel(int delta);

    void ExitBtClick();
    void SpeedButton1Click(); // help
    void SpeedButton7Click(); // settings
    void SpeedButton3Click(); // save

    // The picture list and the slideshow.
    void PrepareFileList(); // points the list at the start folder with every format's mask
    void ShowCurrentPicture();
    // A folder whose directory file holds at least this many bytes (some thousands of names) is
    // read on a worker thread, and its place in the list shown after the first paint of the
    // command line's picture.
    static inline int64_t LargeFolderBytes = 64 * 1024;
    // Starts decoding the picture the next step is likely to show: the slideshow's way while it
    // plays, otherwise the way of the last step. It starts once the shown picture is painted
    // (its threads would otherwise share the processors and the memory with the paint's
    // scaling), or after a moment when no paint comes.
    void PrefetchNextPicture();
    void UpdateButtons();
    void F_BtnClick();
    void R_BtnClick();
    void TopBtClick();
    void EndBtClick();
    void RrBtClick();
    void FfBtClick();
    void StopBtnClick();
    void SpeedButton4Click(); // open
    void Timer1Timer();
    void DirectoryWatcher1Change(TDirectoryWatcher *sender, const QString &directory);
    void WMDropFiles(const QStringList &files);
    // A path dropped on either window, and the command line's path (TControlPanel).
    void OpenDroppedPath(const QString &path);
    void OpenCommandLinePath(const QString &path);

    // Fitting the picture window to the screen.
    void CenterPictureWindow();
    void AutoShrink();
    void FitWindowToPicture();

    // Whether the panel has been closed (the program then ends).
    bool Closed() const { return closed_; }

    // The panel as the other windows reach it.
    TControlPanel &Link() { return *link_; }

  protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    std::unique_ptr<TControlPanel> link_;
    bool closed_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
    QString lookAhead_;          // the picture to decode ahead once the shown one is painted
    unsigned lookAheadTurn_ = 0; // which request a waiting start belongs to

    // The counter, the folder watch and the look-ahead wait for the list of a large folder,
    // which is read on a worker while the opened picture is shown: ShowCurrentPicture, and the
    // finished reading after the first paint, end the wait.
    bool listPositionPending_ = false;
    // A dropped large folder's first picture waits for its list, read on a worker; a picture
    // shown meanwhile (a step) ends the wait.
    bool firstPicturePending_ = false;
    // The watch of the folder being read, armed by the reading's worker before it reads.
    std::future<std::unique_ptr<TArmedWatch>> pendingWatch_;

    void ShowSelectedPicture(bool watchFolder);
    void ShowListPosition();
    bool ListLater() const;
    void ReadListInBackground(std::function<void()> onListed);
    void WatchFolder(const QString &folder);
    void ShowPictureBeforeItsList();
    void ReadPendingList();
    void ShowPendingListPosition();
    void ShowFirstPictureAfterItsList();
    void ShowPendingFirstPicture();
    void ShowFolderChange(TPictureList::TFolderChange change);
    void CreateControls();
    void StartLookAhead(unsigned turn);
    void PrepareLookAheadPicture(unsigned turn, const QString &path);
    TSubPanel *ButtonPanel(int left, int top, int width, int height);
    TSpeedButton *GlyphButton(QWidget *parent, int left, const QImage &glyph, int numGlyphs,
                              int width, void (TForm1::*handler)());
};

// Creates the program's windows, each fully before the next: TForm1, then TForm2; each global is
// set before its window's FormCreate runs. The panel takes its corner from the settings between
// them. The dialogs TZafSet, TForm3 and TForm4 are made when first reached through their globals.
// Then the panel is shown. The parameters are the program's after the executable's name.
void CreateApplicationForms(const QStringList &parameters);
// Destroys them last-created first: TForm2 stores its position, TForm1 writes the settings.
void DestroyApplicationForms();
