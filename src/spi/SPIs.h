#pragma once

// The Susie plug-in host: TSPI and its kinds (one loaded plug-in each), CreateSPI that builds
// the object of the right kind for a file, and TSPIs, the one host of the process that finds,
// loads and keeps the plug-ins and registers their formats with the picture framework.

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/Exceptions.h"
#include "platform/graphics/Picture.h"
#include "spi.h"
#include "spi/SPIModule.h"

ZAF_DECLARE_EXCEPTION(ESPIInvalidSPI, Exception);
ZAF_DECLARE_EXCEPTION(ESPIInvalidAPI, Exception);
ZAF_DECLARE_EXCEPTION(ESPIFOpenErrorSPI, Exception);
ZAF_DECLARE_EXCEPTION(ESPIDupCreateSPIs, Exception);

class TSPI;

// A plug-in class as a value: how to build an object of it from a file, and whether an object
// is of it (or of a class derived from it).
struct TSPIClass {
    std::unique_ptr<TSPI> (*Create)(const QString &fileName);
    bool (*IsInstance)(const TSPI *spi);
    bool operator==(const TSPIClass &other) const { return IsInstance == other.IsInstance; }
};

template <class T> TSPIClass SPIClassOf();

// One loaded plug-in of a kind the host has no special class for. The object owns one load of
// its file (its module) and releases it when it is destroyed.
class TSPI
{
  public:
    virtual ~TSPI();
    TSPI(const TSPI &) = delete;
    TSPI &operator=(const TSPI &) = delete;

    // Loads the file, binds the exports, checks them for this class and reads the plug-in's
    // texts. Raises ESPIFOpenErrorSPI when the file does not load, ESPIInvalidAPI when an
    // export this class needs is missing (the load is released first).
    static std::unique_ptr<TSPI> Create(const QString &fileName) { return Build<TSPI>(fileName); }

    TSPIModule &Module() const { return *module_; }
    const QString &FileName() const { return fileName_; }
    const QString &APIVersion() const { return apiVersion_; }
    const QString &PluginName() const { return pluginName_; }
    const QStringList &Extensions() const { return extensions_; }
    const QStringList &Descriptions() const { return descriptions_; }
    bool IsKnownKind() const { return isKnownKind_; }

    // The call wrappers: each raises ESPIInvalidAPI when the export is missing, else returns
    // the plug-in's result unchanged.
    int32_t GetPluginInfo(int32_t infoNumber, char *buffer, int32_t bufferLength) const;
    int32_t IsSupported(const char *fileName, const void *data) const;
    int32_t GetPictureInfo(const char *data, int32_t length, uint32_t flag,
                           PictureInfo *info) const;
    int32_t GetPicture(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) const;
    // GetPicture of the data of the last call, unchanged (TSPIModule::GetPictureOfSameData).
    int32_t GetPictureOfSameData(const char *data, int32_t length, uint32_t flag,
                                 HLOCAL *bitmapInfo, HLOCAL *bits, SPI_PROGRESS progress,
                                 intptr_t progressData) const;

  protected:
    explicit TSPI(const QString &fileName);

    // Raises ESPIInvalidAPI naming the first export this class needs that is missing.
    virtual void CheckAPI() const;
    virtual bool KnownKind() const { return false; }

    void Require(TSPIExport entry, const char *exportName) const;

    template <class T> static std::unique_ptr<TSPI> Build(const QString &fileName)
    {
        std::unique_ptr<TSPI> spi(new T(fileName));
        spi->Initialize();
        return spi;
    }

  private:
    std::unique_ptr<TSPIModule> module_;
    QString fileName_;
    QString apiVersion_;
    QString pluginName_;
    QStringList extensions_;
    QStringList descriptions_;
    bool isKnownKind_ = false;

    void Initialize();
    void ReadTexts();
    // The text of GetPluginInfo, or nothing when the plug-in gives none.
    bool ReadText(int32_t infoNumber, QString &text) const;
};

// A plug-in that can test data; never built by itself.
class TLoaderSPI : public TSPI
{
  protected:
    using TSPI::TSPI;
    void CheckAPI() const override;
};

// An import plug-in ("00IN"): turns picture files into bitmaps.
class TInSPI : public TLoaderSPI
{
  public:
    static std::unique_ptr<TSPI> Create(const QString &fileName) { return Build<TInSPI>(fileName); }

  protected:
    using TLoaderSPI::TLoaderSPI;
    friend class TSPI;
    void CheckAPI() const override;
    bool KnownKind() const override { return true; }
};

// An archive plug-in ("00AM").
class TAmSPI : public TLoaderSPI
{
  public:
    static std::unique_ptr<TSPI> Create(const QString &fileName) { return Build<TAmSPI>(fileName); }

  protected:
    using TLoaderSPI::TLoaderSPI;
    friend class TSPI;
    void CheckAPI() const override;
    bool KnownKind() const override { return true; }
};

// A plug-in reporting "00XN".
class TXnSPI : public TSPI
{
  public:
    static std::unique_ptr<TSPI> Create(const QString &fileName) { return Build<TXnSPI>(fileName); }

  protected:
    using TSPI::TSPI;
    friend class TSPI;
};

template <class T> TSPIClass SPIClassOf()
{
    return {&T::Create, [](const TSPI *spi) { return dynamic_cast<const T *>(spi) != nullptr; }};
}

// The class of plug-in object that fits an interface version, compared exactly.
TSPIClass SPIClassForVersion(const QString &apiVersion);

// A plug-in object of the right class for the file, or null when the file is not a plug-in
// that loads and has the exports of its kind. Other failures reach the caller.
std::unique_ptr<TSPI> CreateSPI(const QString &fileName);

enum TSPISearchOption { spsSusieDir, spsAppDir, spsCurrentDir, spsSystemDir, spsWindowsDir };

class TSPISearchOptions
{
  public:
    TSPISearchOptions() = default;
    TSPISearchOptions(std::initializer_list<TSPISearchOption> options)
    {
        for (TSPISearchOption option : options)
            bits_ |= 1u << option;
    }
    bool Contains(TSPISearchOption option) const { return bits_ & (1u << option); }
    bool operator==(const TSPISearchOptions &) const = default;

  private:
    unsigned bits_ = 0;
};

class TSPIs;

// Asked for each plug-in a search finds; setting accept to false refuses it.
using TSPISearchEvent = std::function<void(TSPIs &sender, TSPI &spi, bool &accept)>;
// Asked for each extension of an import plug-in that joins the host; graphicClass comes in as
// DefaultGraphicClass and may be changed, or cleared to leave the extension unregistered.
using TSPIPictureRegisterEvent =
    std::function<void(TSPIs &sender, TInSPI &spi, const QString &extension,
                       const QString &description, TGraphicClass &graphicClass)>;

// The plug-in host. One per process: it is Instance while it lives.
class TSPIs
{
  public:
    // Raises ESPIDupCreateSPIs when a host exists already.
    TSPIs();
    ~TSPIs();
    TSPIs(const TSPIs &) = delete;
    TSPIs &operator=(const TSPIs &) = delete;

    static TSPIs *Instance();
    static TGraphicClass DefaultGraphicClass();
    static void SetDefaultGraphicClass(TGraphicClass graphicClass);

    TSPISearchOptions SearchOptions{spsSusieDir, spsAppDir};
    bool AutoSearch = true;
    TSPISearchEvent OnSearch;
    TSPIPictureRegisterEvent OnPictureRegister;

    // The last step of setting the host up, after its properties: searches "*.spi" when
    // AutoSearch is set.
    void Loaded();

    // Finds, loads and offers the plug-ins that match the mask: in the mask's folder when it
    // has one, else in each folder of SearchOptions in turn.
    void Search(const QString &mask);

    int Count() const { return static_cast<int>(plugins_.size()); }
    TSPI *Items(int index) const;
    // The first plug-in with exactly this FileName, or -1.
    int IndexOf(const QString &fileName) const;
    void Add(std::unique_ptr<TSPI> spi) { Insert(Count(), std::move(spi)); }
    // Takes the plug-in into the list at index and registers the formats of an import plug-in.
    void Insert(int index, std::unique_ptr<TSPI> spi);
    // Frees the plug-in at index, closing its file.
    void Delete(int index);
    void Clear();

    // The plug-ins of the given classes that may read a file, in the order to try them: those
    // declaring the file's extension first, the latest of them first, then the others in the
    // host's order. fileName may be an extension with its dot.
    std::vector<TSPI *> GetSPIs(const std::vector<TSPIClass> &classes,
                                const QString &fileName) const;

  private:
    std::vector<std::unique_ptr<TSPI>> plugins_;

    void SearchFolder(QString folder, const QString &pattern);
    void Offer(const QString &path);
    void RegisterFormats(TInSPI &spi);
    void Remove(const TSPI *spi);
};

// The extension of a file name with its dot ("" when there is none): the text from the last "."
// after the last "/".
QString SPIFileExt(const QString &fileName);

// The names of the plain files in folder that match a wildcard pattern as QDir's name filter
// matches them: case-insensitively, dot-files left out, in no particular order.
QStringList SPIFolderFileNames(const QString &folder, const QString &pattern);

// The extensions an Extensions entry yields: the text after its last ".", split at ";".
QStringList SPIEntryExtensions(const QString &entry);
