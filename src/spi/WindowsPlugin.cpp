/*
 * Answers the questions asked when plug-ins are searched from remembered results, so that a
 * plug-in's DLL need not be loaded until real work comes. Opening a plug-in looks up its file
 * identity in a process-wide cache: a hit gives an object without a module, a miss loads the
 * module at once and records its path and exports. Information texts join the cache as they are
 * asked for, while pictures, archives and dialogs go to the module. Saving writes the cache back
 * when something was learnt since it was read.
 */
#include "spi/WindowsPlugin.h"

#include <atomic>
#include <cstring>

#include <QDir>
#include <QFileInfo>

#include "platform/IniFile.h"
#include "spi/SPIAnswerCache.h"
#include "spi/WindowsModule.h"

namespace
{

// The exports OpenWindowsPlugin probes when it records a plug-in. One left out here would look
// absent whenever the answers come from the cache.
constexpr TSPIExport kAllExports[] = {
    TSPIExport::GetPluginInfo, TSPIExport::IsSupported, TSPIExport::GetPictureInfo,
    TSPIExport::GetPicture,    TSPIExport::GetPreview,  TSPIExport::GetArchiveInfo,
    TSPIExport::GetFileInfo,   TSPIExport::GetFile,     TSPIExport::ConfigurationDlg,
};

// The answers of this process: those read from the cache file at the first use, and those learnt
// since. The file is read again when the cache folder changes (a test's own folder).
struct TProcessAnswers {
    QString path;
    TSPIAnswerCache cache;
    // Set after each Put here and cleared once a save has been written; while it is false a save
    // does nothing.
    bool dirty = false;
};

// Compares the default path on every call, so a changed folder replaces the contents of the same
// object. Answers learnt under the old path and not saved by then are dropped, so a save has to
// come before the folder changes.
TProcessAnswers &processAnswers()
{
    static TProcessAnswers answers;
    const QString path = TSPIAnswerCache::DefaultPath();
    if (answers.path != path) {
        answers.path = path;
        answers.dirty = false;
        QByteArray bytes;
        QStringList rejected;
        answers.cache = ini::ReadFileBytes(path, bytes) ? TSPIAnswerCache::Parse(bytes, &rejected)
                                                        : TSPIAnswerCache();
        // A damaged entry only costs asking its plug-in again.
        for (const QString &message : rejected)
            qWarning("%s: %s", qUtf8Printable(path), qUtf8Printable(message));
    }
    return answers;
}

// A plug-in that may exist as answers alone. While module_ is null, answers_ serves the path, the
// exports and known information texts; once loaded, the module is asked for path and exports
// instead.
class TWindowsPlugin final : public TSPIModule
{
  public:
    TWindowsPlugin(QString path, TSPIAnswers answers, std::unique_ptr<TSPIModule> module)
        : path_(std::move(path)), answers_(std::move(answers)), module_(std::move(module))
    {
    }

    QString LoadedPath() const override
    {
        return module_ ? module_->LoadedPath() : answers_.loadedPath;
    }
    bool Has(TSPIExport entry) const override
    {
        return module_ ? module_->Has(entry) : answers_.Has(entry);
    }

    int32_t GetPluginInfo(int32_t infoNumber, char *buffer, int32_t bufferLength) override
    {
        const auto known = answers_.info.find(infoNumber);
        // The length must match because the plug-in's answer may depend on it. An answer stored
        // for 256 bytes does not serve a call with 64: the plug-in is asked again, and the new
        // answer takes the old one's place.
        if (known != answers_.info.end() && known->second.bufferLength == bufferLength &&
            bufferLength > 0) {
            const TSPIInfoAnswer &answer = known->second;
            std::memcpy(buffer, answer.text.constData(),
                        static_cast<std::size_t>(answer.text.size()));
            // A text that filled the buffer was stored without a terminator and is given back the
            // same way: 5 bytes into a buffer of 5 get none, into one of 6 they get a zero at
            // index 5.
            if (answer.text.size() < bufferLength)
                buffer[answer.text.size()] = '\0';
            return answer.result;
        }
        // A failed load returns before anything is stored, so it is not remembered as the
        // plug-in's answer.
        if (!Load())
            return 0;
        const int32_t result = module_->GetPluginInfo(infoNumber, buffer, bufferLength);
        // A length of zero or less is passed on but not remembered; as an unsigned size, a
        // negative one would let strnlen run far past the buffer.
        if (bufferLength > 0) {
            TSPIInfoAnswer answer;
            answer.result = result;
            answer.bufferLength = bufferLength;
            if (result > 0)
                answer.text =
                    QByteArray(buffer, static_cast<qsizetype>(strnlen(
                                           buffer, static_cast<std::size_t>(bufferLength))));
            answers_.info[infoNumber] = answer;
            Remember();
        }
        return result;
    }
    int32_t IsSupported(const char *fileName, const void *data) override
    {
        return Load() ? module_->IsSupported(fileName, data) : 0;
    }
    int32_t GetPictureInfo(const char *data, int32_t length, uint32_t flag,
                           PictureInfo *info) override
    {
        return Load() ? module_->GetPictureInfo(data, length, flag, info) : SPI_NOT_IMPLEMENTED;
    }
    int32_t GetPicture(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) override
    {
        return Load() ? module_->GetPicture(data, length, flag, bitmapInfo, bits, progress,
                                            progressData)
                      : SPI_NOT_IMPLEMENTED;
    }
    int32_t GetPictureOfSameData(const char *data, int32_t length, uint32_t flag,
                                 HLOCAL *bitmapInfo, HLOCAL *bits, SPI_PROGRESS progress,
                                 intptr_t progressData) override
    {
        // Forwarded under its own name so the module learns that the data is unchanged. A module
        // that has just been loaded has had no earlier call, and then does not tell the helper
        // that the data is the same.
        return Load() ? module_->GetPictureOfSameData(data, length, flag, bitmapInfo, bits,
                                                      progress, progressData)
                      : SPI_NOT_IMPLEMENTED;
    }
    int32_t GetPreview(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) override
    {
        return Load() ? module_->GetPreview(data, length, flag, bitmapInfo, bits, progress,
                                            progressData)
                      : SPI_NOT_IMPLEMENTED;
    }
    int32_t GetArchiveInfo(const char *data, int32_t length, uint32_t flag, HLOCAL *info) override
    {
        return Load() ? module_->GetArchiveInfo(data, length, flag, info) : SPI_NOT_IMPLEMENTED;
    }
    int32_t GetFileInfo(const char *data, int32_t length, const char *name, uint32_t flag,
                        void *info) override
    {
        return Load() ? module_->GetFileInfo(data, length, name, flag, info) : SPI_NOT_IMPLEMENTED;
    }
    int32_t GetFile(const char *source, int32_t length, char *destination, uint32_t flag,
                    SPI_PROGRESS progress, intptr_t progressData) override
    {
        return Load() ? module_->GetFile(source, length, destination, flag, progress, progressData)
                      : SPI_NOT_IMPLEMENTED;
    }
    int32_t ConfigurationDlg(void *parent, int32_t function) override
    {
        return Load() ? module_->ConfigurationDlg(parent, function) : SPI_NOT_IMPLEMENTED;
    }

  private:
    QString path_;
    TSPIAnswers answers_;
    std::unique_ptr<TSPIModule> module_;

    // Loads the DLL in the helper at the first call the remembered answers cannot serve. A load
    // that failed (a helper that could not start in time) is tried again at the next call; where
    // Wine cannot run at all that answer comes at once.
    bool Load()
    {
        if (!module_)
            module_ = OpenWindowsModule(path_);
        return module_ != nullptr;
    }

    void Remember()
    {
        TProcessAnswers &process = processAnswers();
        process.cache.Put(answers_);
        process.dirty = true;
    }
};

} // namespace

std::unique_ptr<TSPIModule> OpenWindowsPlugin(const QString &path)
{
    if (!WindowsPluginsAvailable())
        return nullptr;
    WarmUpWindowsHelperOnce();
    const TSPIFileIdentity identity = TSPIFileIdentity::Of(path);
    if (identity.size < 0)
        return nullptr;
    TProcessAnswers &process = processAnswers();
    // The object gets its own copy of the answers, so later changes to the cache do not reach it.
    // Nothing here waits for the helper.
    if (const TSPIAnswers *known = process.cache.Find(identity))
        return std::make_unique<TWindowsPlugin>(path, *known, nullptr);

    std::unique_ptr<TSPIModule> module = OpenWindowsModule(path);
    if (!module)
        return nullptr;
    TSPIAnswers answers;
    answers.identity = identity;
    answers.loadedPath = module->LoadedPath();
    // Packs the exports as bits, the layout TWindowsModule also reads: an entry with value 3 sets
    // 1u << 3, which is 8.
    for (TSPIExport entry : kAllExports)
        if (module->Has(entry))
            answers.exports |= 1u << static_cast<unsigned>(entry);
    // Has to come before answers is moved into the plug-in below.
    process.cache.Put(answers);
    process.dirty = true;
    return std::make_unique<TWindowsPlugin>(path, std::move(answers), std::move(module));
}

void WarmUpWindowsHelperOnce()
{
    // Once started, a helper that ends is started again by the next call that needs it.
    static std::atomic<bool> started{false};
    // The exchange sets the flag and returns its old value in one step, so of several threads one
    // alone sees false and starts the helper.
    if (!started.exchange(true))
        WarmUpWindowsHelper();
}

void SaveWindowsPluginAnswers()
{
    TProcessAnswers &process = processAnswers();
    if (!process.dirty)
        return;
    // Entries of files that are gone or changed are dropped; the others are kept for the next
    // start, whichever folders it searches.
    TSPIAnswerCache kept;
    for (const TSPIAnswers &answers : process.cache.Entries())
        if (TSPIFileIdentity::Of(answers.identity.path) == answers.identity)
            kept.Put(answers);
    process.cache = kept;
    QDir().mkpath(QFileInfo(process.path).path());
    // When the write fails, dirty stays set and the next save tries again.
    if (ini::ReplaceFileAtomically(process.path, kept.Serialize()))
        process.dirty = false;
}
