#include "spi/NativeModule.h"

#include <dlfcn.h>
#include <link.h>

#include "spi/SPIsElf.h"

namespace
{

// The exports of the shared object, each null when it does not have it.
struct EntryPoints {
    decltype(&::GetPluginInfo) GetPluginInfo = nullptr;
    decltype(&::IsSupported) IsSupported = nullptr;
    decltype(&::GetPictureInfo) GetPictureInfo = nullptr;
    decltype(&::GetPicture) GetPicture = nullptr;
    decltype(&::GetPreview) GetPreview = nullptr;
    decltype(&::GetArchiveInfo) GetArchiveInfo = nullptr;
    decltype(&::GetFileInfo) GetFileInfo = nullptr;
    decltype(&::GetFile) GetFile = nullptr;
    decltype(&::ConfigurationDlg) ConfigurationDlg = nullptr;
};

template <class Function> void lookUp(void *handle, const char *name, Function &entry)
{
    entry = reinterpret_cast<Function>(dlsym(handle, name));
}

class TNativeModule final : public TSPIModule
{
  public:
    explicit TNativeModule(void *handle) : handle_(handle)
    {
        link_map *map = nullptr;
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            loadedPath_ = QString::fromUtf8(map->l_name);
        EntryPoints &e = entry_;
        lookUp(handle_, "GetPluginInfo", e.GetPluginInfo);
        lookUp(handle_, "ConfigurationDlg", e.ConfigurationDlg);
        lookUp(handle_, "IsSupported", e.IsSupported);
        lookUp(handle_, "GetPictureInfo", e.GetPictureInfo);
        lookUp(handle_, "GetPicture", e.GetPicture);
        lookUp(handle_, "GetPreview", e.GetPreview);
        lookUp(handle_, "GetArchiveInfo", e.GetArchiveInfo);
        lookUp(handle_, "GetFileInfo", e.GetFileInfo);
        lookUp(handle_, "GetFile", e.GetFile);
    }
    ~TNativeModule() override { dlclose(handle_); }
    TNativeModule(const TNativeModule &) = delete;
    TNativeModule &operator=(const TNativeModule &) = delete;

    QString LoadedPath() const override { return loadedPath_; }

    bool Has(TSPIExport entry) const override
    {
        switch (entry) {
        case TSPIExport::GetPluginInfo:
            return entry_.GetPluginInfo;
        case TSPIExport::IsSupported:
            return entry_.IsSupported;
        case TSPIExport::GetPictureInfo:
            return entry_.GetPictureInfo;
        case TSPIExport::GetPicture:
            return entry_.GetPicture;
        case TSPIExport::GetPreview:
            return entry_.GetPreview;
        case TSPIExport::GetArchiveInfo:
            return entry_.GetArchiveInfo;
        case TSPIExport::GetFileInfo:
            return entry_.GetFileInfo;
        case TSPIExport::GetFile:
            return entry_.GetFile;
        case TSPIExport::ConfigurationDlg:
            return entry_.ConfigurationDlg;
        }
        return false;
    }

    int32_t GetPluginInfo(int32_t infoNumber, char *buffer, int32_t bufferLength) override
    {
        return entry_.GetPluginInfo(infoNumber, buffer, bufferLength);
    }
    int32_t IsSupported(const char *fileName, const void *data) override
    {
        return entry_.IsSupported(fileName, data);
    }
    int32_t GetPictureInfo(const char *data, int32_t length, uint32_t flag,
                           PictureInfo *info) override
    {
        return entry_.GetPictureInfo(data, length, flag, info);
    }
    int32_t GetPicture(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) override
    {
        return entry_.GetPicture(data, length, flag, bitmapInfo, bits, progress, progressData);
    }
    int32_t GetPreview(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) override
    {
        return entry_.GetPreview(data, length, flag, bitmapInfo, bits, progress, progressData);
    }
    int32_t GetArchiveInfo(const char *data, int32_t length, uint32_t flag, HLOCAL *info) override
    {
        return entry_.GetArchiveInfo(data, length, flag, info);
    }
    int32_t GetFileInfo(const char *data, int32_t length, const char *name, uint32_t flag,
                        void *info) override
    {
        return entry_.GetFileInfo(data, length, name, flag, info);
    }
    int32_t GetFile(const char *source, int32_t length, char *destination, uint32_t flag,
                    SPI_PROGRESS progress, intptr_t progressData) override
    {
        return entry_.GetFile(source, length, destination, flag, progress, progressData);
    }
    int32_t ConfigurationDlg(void *parent, int32_t function) override
    {
        return entry_.ConfigurationDlg(parent, function);
    }

  private:
    void *handle_;
    QString loadedPath_;
    EntryPoints entry_;
};

} // namespace

std::unique_ptr<TSPIModule> OpenNativeModule(const QString &path)
{
    // The loader trusts the file's headers; a truncated copy would end the process there.
    if (!IsLoadableSharedObjectFile(path))
        return nullptr;
    void *handle = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    return std::make_unique<TNativeModule>(handle);
}
