#pragma once

// Dragging files out of the program, as a file manager offers them: the file's URL in
// text/uri-list, its path as text, with copy, move and link allowed and the drop target choosing.
//
// The drag is built the way the shell builds its own: each path becomes an item-ID list of the
// namespace below (one item for the root "/" and one per path component, each item a 16-bit
// little-endian byte count that includes the count itself, then the component's bytes; a 16-bit
// zero ends the list). The folder that holds the files is reached by binding the list's items one
// by one from the desktop, and that folder makes the drag's data out of its children's items.
// Every list is a block of the shell allocator stand-in; TIDList frees it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QMimeData;
class QWidget;

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;

// Key state bits of the drag loop.
constexpr std::uint32_t MK_LBUTTON = 0x0001;
constexpr std::uint32_t MK_RBUTTON = 0x0002;
constexpr std::uint32_t MK_SHIFT = 0x0004;
constexpr std::uint32_t MK_CONTROL = 0x0008;
constexpr std::uint32_t MK_MBUTTON = 0x0010;

constexpr std::uint32_t DROPEFFECT_NONE = 0;
constexpr std::uint32_t DROPEFFECT_COPY = 1;
constexpr std::uint32_t DROPEFFECT_MOVE = 2;
constexpr std::uint32_t DROPEFFECT_LINK = 4;

// The most paths one drag carries.
constexpr int kMaxDragFiles = 1024;

// ---- The shell allocator stand-in and item-ID lists ----

struct TShellFree {
    void operator()(std::uint8_t *block) const;
};
// An item-ID list in a block of the shell allocator; null is "none".
using TIDList = std::unique_ptr<std::uint8_t[], TShellFree>;

// The item after this one (its address plus its byte count).
const std::uint8_t *NextID(const std::uint8_t *item);
// The number of items before the terminator; 0 for none.
int GetIDCount(const std::uint8_t *list);
// The list's byte size with its 2-byte terminator; 0 for none.
std::size_t GetIDListSize(const std::uint8_t *list);
// A zero-filled block of this size; none when the size is 0 or the allocation fails.
TIDList AllocIDList(std::size_t size);
// The items of a (none: no items) followed by b (none: no items) and one terminator.
TIDList ConcatIDLists(const std::uint8_t *a, const std::uint8_t *b);
// A one-item list with a copy of the first item; none for none.
TIDList CopyFirstID(const std::uint8_t *list);
// The next item, or none when this item is the terminator or the next one is.
const std::uint8_t *NextIDOrNull(const std::uint8_t *item);
// A one-item list with a copy of the last item; none for none.
TIDList CopyLastID(const std::uint8_t *list);

// ---- The namespace stand-in ----

// A folder of the namespace: the desktop (above "/") or a folder of the file system.
class TShellFolder
{
  public:
    // The desktop folder, the root of the namespace.
    static std::unique_ptr<TShellFolder> Desktop();

    // The absolute list of a path, as the desktop parses it: an absolute path of an object
    // that exists (a file, a folder, a link) after "." and ".." and doubled "/" are resolved.
    // None for anything else.
    TIDList ParseDisplayName(const QString &path) const;
    // The child folder that the first item of the list names; null when the item names no
    // folder that can be opened.
    std::unique_ptr<TShellFolder> BindToObject(const std::uint8_t *item) const;
    // The drag data of these children (one-item lists) of the folder; null when a child is
    // not a single item naming an object in the folder.
    std::unique_ptr<QMimeData> GetUIObjectOf(const std::uint8_t *const *children, int count) const;

    // The folder's path in the file system; empty for the desktop.
    const QByteArray &Path() const { return path_; }

  private:
    explicit TShellFolder(QByteArray path) : path_(std::move(path)) {}
    QByteArray ChildPath(const QByteArray &name) const;

    QByteArray path_;
};

// The absolute list of a path; none when it cannot be parsed (for a file that does not exist).
TIDList PathToIDList(const QString &path);
// The path's last item as a one-item list.
bool PathToLastID(const QString &path, TIDList &item);
// The folder that holds the path's last item.
bool PathToParentFolder(const QString &path, std::unique_ptr<TShellFolder> &folder);
// The folder of the first name and the packed list of every name's last item, in order.
bool BuildChildList(int count, const QStringList &names, std::unique_ptr<TShellFolder> &folder,
                    TIDList &packed);
// Drags the children of the packed list out of the folder; returns when the drag has ended.
void StartShellDrag(QWidget *window, const TShellFolder *folder, int count,
                    const std::uint8_t *packed);

// ---- The drop source and the drag loop ----

// Whether the drag goes on: cancelled by Escape, going on while the left or right button is
// held, dropped otherwise.
constexpr HRESULT QueryContinueDrag(bool escapePressed, std::uint32_t keyState)
{
    if (escapePressed)
        return DRAGDROP_S_CANCEL;
    if (keyState & (MK_LBUTTON | MK_RBUTTON))
        return S_OK;
    return DRAGDROP_S_DROP;
}

// The drag shows the system's standard cursors, whatever the effect.
constexpr HRESULT GiveFeedback(std::uint32_t /*effect*/)
{
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

// The drop source of one drag: decides when the drag ends and how it looks.
class TDropSourceObject
{
  public:
    HRESULT QueryContinueDrag(bool escapePressed, std::uint32_t keyState) const
    {
        return ::QueryContinueDrag(escapePressed, keyState);
    }
    HRESULT GiveFeedback(std::uint32_t effect) const { return ::GiveFeedback(effect); }
};

// Runs the drag loop over the data with these allowed effects and returns the effect the target
// reported. The loop asks the drop source at every key and button change whether to go on.
std::uint32_t DoDragDrop(QWidget *window, std::unique_ptr<QMimeData> data,
                         const std::shared_ptr<TDropSourceObject> &source,
                         std::uint32_t allowedEffects);

// Tests that run without a display replace the drag loop: the function is given what a drag
// would carry and returns the effect. An empty function restores the real loop.
using TDragLoop = std::function<std::uint32_t(QWidget *window, const QMimeData &data,
                                              std::uint32_t allowedEffects)>;
void SetDragLoopForTesting(TDragLoop loop);

// ---- The component ----

class TDropSourceEx : public QObject
{
    Q_OBJECT
  public:
    explicit TDropSourceEx(QObject *owner = nullptr);

    // The paths the next DragFiles drags.
    const QStringList &DSFileName() const { return fileNames_; }
    // Copies the lines of the list; no list changes nothing.
    void SetDSFileName(const QStringList *lines);

    // Drags this one path; nothing for no window.
    void DragFile(QWidget *window, const QString &path);
    // Drags every path of DSFileName (1 to 1024 of them, all in the folder of the first). Every
    // failure ends the call silently.
    void DragFiles(QWidget *window);

  private:
    QStringList fileNames_;
};
