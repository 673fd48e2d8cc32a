#pragma once

// The help window: the HTML help document with a contents list made from its headings and a
// search field that finds and highlights text.

#include <QString>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QTextBrowser;
class QLabel;

class THelpWindow : public QWidget
{
    Q_OBJECT
  public:
    explicit THelpWindow(QWidget *parent = nullptr);

    // Loads the document; false (and nothing changes) when it cannot be read.
    bool LoadFile(const QString &path);
    // Shows the window at the top of the document with the search field focused.
    void ShowFinder();

    // Highlights every match of text and moves to the first; returns how many there are.
    int Search(const QString &text);
    // Moves to the next match after the cursor, wrapping; false when there is none.
    bool FindNext();

    QStringList Contents() const; // the headings, in order
    void ShowContentsEntry(int index);

    QTextBrowser *Browser() const { return browser_; }
    QLineEdit *SearchField() const { return searchField_; }
    QListWidget *ContentsList() const { return contents_; }
    QLabel *StatusLabel() const { return status_; }

  private:
    QTextBrowser *browser_;
    QListWidget *contents_;
    QLineEdit *searchField_;
    QLabel *status_;
    QString fileName_;
    void buildContents();
};
