// A drop target for the end-to-end tests: a window that accepts every drop from another program
// and records, one JSON object a line, what it was offered and what it received.
//
//   zaf-drop-target RECORD-FILE LEFT TOP WIDTH HEIGHT [MOVE-TO-FOLDER]
//
// With a folder, a drop is taken as a move, as a file manager does it: each dropped local file is
// renamed into the folder.
//
// Lines: {"event": "enter" | "move" | "leave" | "drop", "formats": [...], "proposed": "copy",
// "possible": ["copy", "move", "link"], "data": {format: text}} (data only for a drop; "move"
// once per entry).

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace
{

QString ActionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return QStringLiteral("copy");
    case Qt::MoveAction:
        return QStringLiteral("move");
    case Qt::LinkAction:
        return QStringLiteral("link");
    default:
        return QStringLiteral("ignore");
    }
}

QJsonArray ActionNames(Qt::DropActions actions)
{
    QJsonArray names;
    for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        if (actions & action)
            names.append(ActionName(action));
    return names;
}

class DropTarget : public QWidget
{
  public:
    DropTarget(const QString &recordPath, const QString &moveTo)
        : record_(recordPath), moveTo_(moveTo)
    {
        setWindowTitle(QStringLiteral("zaf drop target"));
        setAcceptDrops(true);
        record_.open(QIODevice::WriteOnly | QIODevice::Append);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        moved_ = false;
        Write(QStringLiteral("enter"), *event, false);
        event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (!moved_)
            Write(QStringLiteral("move"), *event, false);
        moved_ = true;
        event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override
    {
        QJsonObject line{{QStringLiteral("event"), QStringLiteral("leave")}};
        WriteLine(line);
    }
    void dropEvent(QDropEvent *event) override
    {
        Write(QStringLiteral("drop"), *event, true);
        if (moveTo_.isEmpty()) {
            event->acceptProposedAction();
            return;
        }
        for (const QUrl &url : event->mimeData()->urls())
            QFile::rename(url.toLocalFile(),
                          QDir(moveTo_).filePath(QFileInfo(url.toLocalFile()).fileName()));
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }

  private:
    void Write(const QString &what, const QDropEvent &event, bool withData)
    {
        const QMimeData *data = event.mimeData();
        QJsonObject line{{QStringLiteral("event"), what},
                         {QStringLiteral("formats"), QJsonArray::fromStringList(data->formats())},
                         {QStringLiteral("proposed"), ActionName(event.proposedAction())},
                         {QStringLiteral("possible"), ActionNames(event.possibleActions())}};
        if (withData) {
            QJsonObject contents;
            for (const QString &format : data->formats())
                contents.insert(format, QString::fromUtf8(data->data(format)));
            line.insert(QStringLiteral("data"), contents);
        }
        WriteLine(line);
    }
    void WriteLine(const QJsonObject &line)
    {
        record_.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        record_.flush();
    }

    QFile record_;
    QString moveTo_;
    bool moved_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6 && arguments.size() != 7)
        return 2;
    DropTarget target(arguments[1], arguments.value(6));
    target.setGeometry(arguments[2].toInt(), arguments[3].toInt(), arguments[4].toInt(),
                       arguments[5].toInt());
    target.show();
    return app.exec();
}
