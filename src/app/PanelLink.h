#pragma once

// The control panel seen through TControlPanel: each operation hands on to TForm1.

#include "view/ControlPanel.h"

class TForm1;

class TPanelLink final : public TControlPanel
{
  public:
    explicit TPanelLink(TForm1 &panel) : panel_(panel) {}

    TViewerSettings &Settings() override;
    void PlacePanel(int corner) override;
    void ApplySlideshowInterval() override;

    TFileListBox &FileListBox1() override;
    QString CurrentFile() const override;
    QString CurrentExt() const override;
    void SetCurrentExt(const QString &extension) override;

    void ShowCurrentPicture() override;
    void UpdateButtons() override;
    void F_BtnClick() override;
    void R_BtnClick() override;
    void StopBtnClick() override;
    void OpenDroppedPath(const QString &path) override;
    void OpenCommandLinePath(const QString &path) override;

    void CenterPictureWindow() override;
    void AutoShrink() override;
    void FitWindowToPicture() override;

    void ShowZoomLabels(const QString &mode, const QString &percent) override;
    void DarkenZoomLabels() override;

    void SpeedButton7Click() override;
    void StopSlideshowTimer() override;
    void Close() override;

  private:
    TForm1 &panel_;
};
