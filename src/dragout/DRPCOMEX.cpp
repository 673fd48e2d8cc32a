#include "dragout/DRPCOMEX.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace
{

// Item byte counts are read and written through memcpy: items follow each other at any byte
// offset, so a count need not be aligned.
std::uint16_t ItemBytes(const std::uint8_t *item)
{
    std::uint16_t count;
    std::memcpy(&count, item, sizeof count);
    return count;
}

void SetItemBytes(std::uint8_t *item, std::uint16_t count)
{
    std::memcpy(item, &count, sizeof count);
}

constexpr std::size_t kTerminatorBytes = 2;
// An item holds its 2-byte count and at most this many bytes of a name.
constexpr std::size_t kMaxItemData = 0xFFFF - 2;

TDragLoop &DragLoopForTesting()
{
    static TDragLoop loop;
    return loop;
}

} // namespace

void TShellFree::operator()(std::uint8_t *block) const
{
    std::free(block);
}

const std::uint8_t *NextID(const std::uint8_t *item)
{
    return item + ItemBytes(item);
}

int GetIDCount(const std::uint8_t *list)
{
    if (!list)
        return 0;
    int count = 0;
    for (const std::uint8_t *item = list; ItemBytes(item) != 0; item = NextID(item))
        ++count;
    return count;
}

std::size_t GetIDListSize(const std::uint8_t *list)
{
    if (!list)
        return 0;
    std::size_t size = kTerminatorBytes;
    for (const std::uint8_t *item = list; ItemBytes(item) != 0; item = NextID(item))
        size += ItemBytes(item);
    return size;
}

TIDList AllocIDList(std::size_t size)
{
    if (size == 0)
        return TIDList();
    return TIDList(static_cast<std::uint8_t *>(std::calloc(size, 1)));
}

TIDList ConcatIDLists(const std::uint8_t *a, const std::uint8_t *b)
{
    // A missing list contributes no items, so the result always ends in a terminator.
    const std::size_t itemsOfA = a ? GetIDListSize(a) - kTerminatorBytes : 0;
    const std::size_t itemsOfB = b ? GetIDListSize(b) - kTerminatorBytes : 0;
    TIDList joined = AllocIDList(itemsOfA + itemsOfB + kTerminatorBytes);
    if (!joined)
        return joined;
    if (itemsOfA)
        std::memcpy(joined.get(), a, itemsOfA);
    if (itemsOfB)
        std::memcpy(joined.get() + itemsOfA, b, itemsOfB);
    return joined;
}

TIDList CopyFirstID(const std::uint8_t *list)
{
    if (!list)
        return TIDList();
    const std::uint16_t bytes = ItemBytes(list);
    // The zero fill of the two bytes after the item ends the list.
    TIDList copy = AllocIDList(std::size_t(bytes) + kTerminatorBytes);
    if (copy && bytes)
        std::memcpy(copy.get(), list, bytes);
    return copy;
}

const std::uint8_t *NextIDOrNull(const std::uint8_t *item)
{
    if (!item || ItemBytes(item) == 0)
        return nullptr;
    const std::uint8_t *next = NextID(item);
    return ItemBytes(next) == 0 ? nullptr : next;
}

TIDList CopyLastID(const std::uint8_t *list)
{
    if (!list)
        return TIDList();
    const std::uint8_t *last = list;
    while (const std::uint8_t *next = NextIDOrNull(last))
        last = next;
    // From the last item on, the list is that item and its terminator.
    return ConcatIDLists(nullptr, last);
}

// ---- The namespace stand-in ----

std::unique_ptr<TShellFolder> TShellFolder::Desktop()
{
    return std::unique_ptr<TShellFolder>(new TShellFolder(QByteArray()));
}

QByteArray TShellFolder::ChildPath(const QByteArray &name) const
{
    if (path_.isEmpty())
        return name; // the desktop's one child is "/"
    if (path_ == "/")
        return path_ + name;
    return path_ + '/' + name;
}

TIDList TShellFolder::ParseDisplayName(const QString &path) const
{
    if (!path_.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return TIDList();
    const QByteArray clean = QFile::encodeName(QDir::cleanPath(path));
    struct stat info;
    if (::lstat(clean.constData(), &info) != 0)
        return TIDList();

    std::vector<QByteArray> names{QByteArray("/")};
    for (const QByteArray &part : clean.split('/'))
        if (!part.isEmpty())
            names.push_back(part);
    std::size_t size = kTerminatorBytes;
    for (const QByteArray &name : names) {
        if (std::size_t(name.size()) > kMaxItemData)
            return TIDList();
        size += 2 + std::size_t(name.size());
    }
    TIDList list = AllocIDList(size);
    if (!list)
        return list;
    std::uint8_t *item = list.get();
    for (const QByteArray &name : names) {
        SetItemBytes(item, std::uint16_t(2 + name.size()));
        std::memcpy(item + 2, name.constData(), std::size_t(name.size()));
        item += 2 + name.size();
    }
    return list;
}

std::unique_ptr<TShellFolder> TShellFolder::BindToObject(const std::uint8_t *item) const
{
    if (!item || ItemBytes(item) <= 2)
        return nullptr;
    const QByteArray name(reinterpret_cast<const char *>(item) + 2, ItemBytes(item) - 2);
    if (path_.isEmpty() ? name != "/" : (name.contains('/') || name == "." || name == ".."))
        return nullptr;
    const QByteArray child = ChildPath(name);
    DIR *opened = ::opendir(child.constData());
    if (!opened)
        return nullptr;
    ::closedir(opened);
    return std::unique_ptr<TShellFolder>(new TShellFolder(child));
}

std::unique_ptr<QMimeData> TShellFolder::GetUIObjectOf(const std::uint8_t *const *children,
                                                       int count) const
{
    if (path_.isEmpty() || !children || count < 1)
        return nullptr;
    QList<QUrl> urls;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t *child = children[i];
        if (!child || GetIDCount(child) != 1 || ItemBytes(child) <= 2)
            return nullptr;
        const QByteArray name(reinterpret_cast<const char *>(child) + 2, ItemBytes(child) - 2);
        if (name.contains('/') || name == "." || name == "..")
            return nullptr;
        const QByteArray childPath = ChildPath(name);
        struct stat info;
        if (::lstat(childPath.constData(), &info) != 0)
            return nullptr;
        const QString path = QFile::decodeName(childPath);
        urls.append(QUrl::fromLocalFile(path));
        paths.append(path);
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    data->setText(paths.join(QLatin1Char('\n')));
    return data;
}

// ---- Paths to lists and folders ----

TIDList PathToIDList(const QString &path)
{
    return TShellFolder::Desktop()->ParseDisplayName(path);
}

bool PathToLastID(const QString &path, TIDList &item)
{
    const TIDList full = PathToIDList(path);
    if (!full)
        return false;
    item = CopyLastID(full.get());
    return item != nullptr;
}

bool PathToParentFolder(const QString &path, std::unique_ptr<TShellFolder> &folder)
{
    folder.reset();
    if (path.isEmpty())
        return false;
    const TIDList full = PathToIDList(path);
    if (!full)
        return false;
    const int count = GetIDCount(full.get());
    if (count < 2)
        return false;
    std::unique_ptr<TShellFolder> current = TShellFolder::Desktop();
    const std::uint8_t *item = full.get();
    for (int i = 0; i < count - 1; ++i) {
        const TIDList first = CopyFirstID(item);
        if (!first)
            return false;
        std::unique_ptr<TShellFolder> bound = current->BindToObject(first.get());
        if (!bound)
            return false;
        current = std::move(bound);
        item = NextIDOrNull(item);
    }
    folder = std::move(current);
    return folder != nullptr;
}

bool BuildChildList(int count, const QStringList &names, std::unique_ptr<TShellFolder> &folder,
                    TIDList &packed)
{
    folder.reset();
    packed.reset();
    if (count < 1 || count > names.size())
        return false;
    if (!PathToParentFolder(names.first(), folder))
        return false;
    for (int i = 0; i < count; ++i) {
        TIDList item;
        if (!PathToLastID(names[i], item)) {
            packed.reset();
            return false;
        }
        packed = ConcatIDLists(packed.get(), item.get());
        if (!packed)
            return false;
    }
    return folder && packed;
}

void StartShellDrag(QWidget *window, const TShellFolder *folder, int count,
                    const std::uint8_t *packed)
{
    if (!window || !folder || !packed || count < 1 || count > kMaxDragFiles)
        return;
    std::vector<TIDList> table;
    table.reserve(std::size_t(count));
    const std::uint8_t *item = packed;
    for (int i = 0; i < count && item; ++i) {
        table.push_back(CopyFirstID(item));
        item = NextIDOrNull(item);
    }
    if (int(table.size()) != count)
        return;
    std::vector<const std::uint8_t *> children;
    for (const TIDList &child : table)
        children.push_back(child.get());

    std::unique_ptr<QMimeData> data = folder->GetUIObjectOf(children.data(), count);
    if (!data)
        return;
    const auto source = std::make_shared<TDropSourceObject>();
    DoDragDrop(window, std::move(data), source,
               DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
}

// ---- The drag loop ----

namespace
{

std::uint32_t KeyStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    std::uint32_t state = 0;
    if (buttons & Qt::LeftButton)
        state |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        state |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        state |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        state |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        state |= MK_CONTROL;
    return state;
}

Qt::DropActions ActionsOf(std::uint32_t effects)
{
    Qt::DropActions actions;
    if (effects & DROPEFFECT_COPY)
        actions |= Qt::CopyAction;
    if (effects & DROPEFFECT_MOVE)
        actions |= Qt::MoveAction;
    if (effects & DROPEFFECT_LINK)
        actions |= Qt::LinkAction;
    return actions;
}

std::uint32_t EffectOf(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return DROPEFFECT_COPY;
    case Qt::MoveAction:
    case Qt::TargetMoveAction:
        return DROPEFFECT_MOVE;
    case Qt::LinkAction:
        return DROPEFFECT_LINK;
    default:
        return DROPEFFECT_NONE;
    }
}

// Puts the drop source in charge of ending the drag. Qt's own drag loop filters the
// application's events and drops at any button release; this filter, installed after it and so
// asked first, hands every key and button change to the drop source: a cancel ends the drag, a
// drop lets the release through to Qt, and while a button is still held the release is kept
// from Qt so that the drag goes on.
class TDropSourceFilter : public QObject
{
  public:
    explicit TDropSourceFilter(std::shared_ptr<TDropSourceObject> source)
        : source_(std::move(source))
    {
        // Qt installs its filter when the drag loop starts; ours must come after it.
        QTimer::singleShot(0, this, [this] { qApp->installEventFilter(this); });
    }
    ~TDropSourceFilter() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool escape = key->key() == Qt::Key_Escape;
            const std::uint32_t state =
                KeyStateOf(QGuiApplication::mouseButtons(), key->modifiers());
            if (source_->QueryContinueDrag(escape, state) == DRAGDROP_S_CANCEL) {
                QDrag::cancel();
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A second button pressed during the drag reaches no window.
            return true;
        case QEvent::MouseButtonRelease: {
            const auto *release = static_cast<QMouseEvent *>(event);
            const HRESULT next = source_->QueryContinueDrag(
                false, KeyStateOf(release->buttons(), release->modifiers()));
            if (next == DRAGDROP_S_CANCEL) {
                QDrag::cancel();
                return true;
            }
            return next == S_OK;
        }
        default:
            return false;
        }
    }

  private:
    std::shared_ptr<TDropSourceObject> source_;
};

} // namespace

std::uint32_t DoDragDrop(QWidget *window, std::unique_ptr<QMimeData> data,
                         const std::shared_ptr<TDropSourceObject> &source,
                         std::uint32_t allowedEffects)
{
    if (!window || !data || !source)
        return DROPEFFECT_NONE;
    if (const TDragLoop &loop = DragLoopForTesting())
        return loop(window, *data, allowedEffects);

    TDropSourceFilter filter(source);
    // Qt deletes the drag object itself once its loop has ended.
    auto *drag = new QDrag(window);
    drag->setMimeData(data.release());
    QObject::connect(drag, &QDrag::actionChanged, &filter, [source](Qt::DropAction action) {
        // The drop source leaves the cursors to the system: Qt shows its standard drag cursor
        // for the action the target proposes.
        static_cast<void>(source->GiveFeedback(EffectOf(action)));
    });
    // XDND asks the source to propose one action: copy, unless the user's keys ask for another
    // (Shift move, Ctrl+Shift link). The target chooses among all the allowed ones.
    const Qt::DropActions actions = ActionsOf(allowedEffects);
    return EffectOf(
        drag->exec(actions, actions & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction));
}

void SetDragLoopForTesting(TDragLoop loop)
{
    DragLoopForTesting() = std::move(loop);
}

// ---- The component ----

TDropSourceEx::TDropSourceEx(QObject *owner) : QObject(owner) {}

void TDropSourceEx::SetDSFileName(const QStringList *lines)
{
    if (lines)
        fileNames_ = *lines;
}

void TDropSourceEx::DragFile(QWidget *window, const QString &path)
{
    if (!window)
        return;
    fileNames_.clear();
    fileNames_.append(path);
    DragFiles(window);
}

void TDropSourceEx::DragFiles(QWidget *window)
{
    if (!window)
        return;
    const int count = int(fileNames_.size());
    if (count < 1 || count > kMaxDragFiles)
        return;
    std::unique_ptr<TShellFolder> folder;
    TIDList packed;
    if (BuildChildList(count, fileNames_, folder, packed))
        StartShellDrag(window, folder.get(), count, packed.get());
}
