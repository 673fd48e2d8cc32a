#include "platform/HelpWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/Application.h"
#include "platform/IniFile.h"

namespace
{
constexpr int positionRole = Qt::UserRole;
} // namespace

THelpWindow::THelpWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), browser_(new QTextBrowser), contents_(new QListWidget),
      searchField_(new QLineEdit), status_(new QLabel)
{
    searchField_->setPlaceholderText(QStringLiteral("検索する語句"));
    searchField_->setClearButtonEnabled(true);
    browser_->setOpenExternalLinks(true);
    status_->setMinimumWidth(
        status_->fontMetrics().horizontalAdvance(QStringLiteral("見つかりません")) + 8);

    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("検索:")));
    searchRow->addWidget(searchField_, 1);
    searchRow->addWidget(status_);

    auto *splitter = new QSplitter;
    splitter->addWidget(contents_);
    splitter->addWidget(browser_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 580});

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(searchRow);
    layout->addWidget(splitter, 1);
    resize(820, 600);

    connect(searchField_, &QLineEdit::textChanged, this,
            [this](const QString &text) { Guard([&] { Search(text); }); });
    connect(searchField_, &QLineEdit::returnPressed, this, [this] { Guard([&] { FindNext(); }); });
    connect(contents_, &QListWidget::currentRowChanged, this,
            [this](int row) { Guard([&] { ShowContentsEntry(row); }); });
}

bool THelpWindow::LoadFile(const QString &path)
{
    QByteArray bytes;
    if (path.isEmpty() || !ini::ReadFileBytes(path, bytes))
        return false;
    fileName_ = path;
    browser_->setSearchPaths({QFileInfo(path).absolutePath()});
    browser_->setHtml(QString::fromUtf8(bytes));
    buildContents();
    Search(searchField_->text());
    return true;
}

void THelpWindow::buildContents()
{
    contents_->blockSignals(true);
    contents_->clear();
    for (QTextBlock block = browser_->document()->begin(); block.isValid(); block = block.next()) {
        int level = block.blockFormat().headingLevel();
        if (level <= 0 || block.text().trimmed().isEmpty())
            continue;
        auto *item = new QListWidgetItem(QString(level - 1, u'\u3000') + block.text().trimmed());
        item->setData(positionRole, block.position());
        contents_->addItem(item);
    }
    contents_->blockSignals(false);
}

void THelpWindow::ShowFinder()
{
    browser_->verticalScrollBar()->setValue(0);
    show();
    raise();
    activateWindow();
    searchField_->setFocus();
    searchField_->selectAll();
}

QStringList THelpWindow::Contents() const
{
    QStringList headings;
    for (int i = 0; i < contents_->count(); ++i)
        headings.append(contents_->item(i)->text().trimmed());
    return headings;
}

void THelpWindow::ShowContentsEntry(int index)
{
    if (index < 0 || index >= contents_->count())
        return;
    QTextBlock block =
        browser_->document()->findBlock(contents_->item(index)->data(positionRole).toInt());
    QTextCursor cursor(block);
    browser_->setTextCursor(cursor);
    QRectF area = browser_->document()->documentLayout()->blockBoundingRect(block);
    browser_->verticalScrollBar()->setValue(static_cast<int>(area.top()));
}

int THelpWindow::Search(const QString &text)
{
    QList<QTextEdit::ExtraSelection> highlights;
    if (text.isEmpty()) {
        browser_->setExtraSelections(highlights);
        status_->clear();
        return 0;
    }
    QTextCharFormat marked;
    marked.setBackground(QColor(255, 230, 80));
    QTextDocument *document = browser_->document();
    for (QTextCursor found = document->find(text); !found.isNull();
         found = document->find(text, found)) {
        highlights.append({found, marked});
        if (found.selectionEnd() == found.selectionStart())
            break;
    }
    browser_->setExtraSelections(highlights);
    if (highlights.isEmpty()) {
        status_->setText(QStringLiteral("見つかりません"));
        return 0;
    }
    status_->setText(QStringLiteral("%1 件").arg(highlights.size()));
    browser_->setTextCursor(highlights.front().cursor);
    browser_->ensureCursorVisible();
    return static_cast<int>(highlights.size());
}

bool THelpWindow::FindNext()
{
    const QString text = searchField_->text();
    if (text.isEmpty())
        return false;
    QTextDocument *document = browser_->document();
    QTextCursor found = document->find(text, browser_->textCursor());
    if (found.isNull())
        found = document->find(text); // wrap round to the top
    if (found.isNull())
        return false;
    browser_->setTextCursor(found);
    browser_->ensureCursorVisible();
    return true;
}
