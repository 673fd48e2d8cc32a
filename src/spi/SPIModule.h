#pragma once

// The code behind one loaded plug-in file: the exports the host calls, whatever runs them (a
// shared object loaded into this process, or a Windows DLL served by the helper under Wine).
// A call to an export the module does not have is the caller's fault: ask Has first.

#include <cstdint>

#include <QString>

#include "spi.h"

enum class TSPIExport {
    GetPluginInfo,
    IsSupported,
    GetPictureInfo,
    GetPicture,
    GetPreview,
    GetArchiveInfo,
    GetFileInfo,
    GetFile,
    ConfigurationDlg,
};

class TSPIModule
{
  public:
    virtual ~TSPIModule() = default;

    // The path the module's loader knows it by (symbolic links resolved where it resolves them).
    virtual QString LoadedPath() const = 0;
    virtual bool Has(TSPIExport entry) const = 0;

    // The exports, with the arguments and results of the interface header. Blocks handed back
    // (HLOCAL) are blocks of this process's LocalAlloc table, whoever made them.
    virtual int32_t GetPluginInfo(int32_t infoNumber, char *buffer, int32_t bufferLength) = 0;
    virtual int32_t IsSupported(const char *fileName, const void *data) = 0;
    virtual int32_t GetPictureInfo(const char *data, int32_t length, uint32_t flag,
                                   PictureInfo *info) = 0;
    virtual int32_t GetPicture(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                               HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) = 0;
    virtual int32_t GetPreview(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                               HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) = 0;
    // GetPicture with the caller's word that data, length and flag are those of its last call
    // of this module, a call with its data in memory, and that not a byte of the data has
    // changed since. A module that copies the data elsewhere for a call (the helper's shared
    // file) may then use the copy it made, when it knows that nothing has replaced it. The word
    // covers this one call; a module that copies nothing makes the plain call.
    virtual int32_t GetPictureOfSameData(const char *data, int32_t length, uint32_t flag,
                                         HLOCAL *bitmapInfo, HLOCAL *bits, SPI_PROGRESS progress,
                                         intptr_t progressData)
    {
        return GetPicture(data, length, flag, bitmapInfo, bits, progress, progressData);
    }
    virtual int32_t GetArchiveInfo(const char *data, int32_t length, uint32_t flag,
                                   HLOCAL *info) = 0;
    virtual int32_t GetFileInfo(const char *data, int32_t length, const char *name, uint32_t flag,
                                void *info) = 0;
    virtual int32_t GetFile(const char *source, int32_t length, char *destination, uint32_t flag,
                            SPI_PROGRESS progress, intptr_t progressData) = 0;
    virtual int32_t ConfigurationDlg(void *parent, int32_t function) = 0;
};
