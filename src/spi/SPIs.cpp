/*
 * Loads Susie plug-in files, wraps each in an object of the kind its reported version selects, and
 * keeps them in one process-wide host list. A search gathers file names folder by folder, sorts
 * them, and passes each new path through CreateSPI, the OnSearch handler and Insert, which
 * registers the formats of import plug-ins. A plug-in object opens its module in the constructor,
 * but becomes usable only after Initialize has checked its exports and read its texts. Calls to a
 * plug-in go through wrappers that test for the export first. A host should have its properties
 * and handlers set before Loaded runs, since Loaded may search at once.
 */
#include "spi/SPIs.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "platform/AsciiCase.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "spi/LocalMemory.h"
#include "spi/NativeModule.h"
#include "spi/SPIsPE.h"
#include "spi/WindowsPlugin.h"

namespace
{

TSPIs *theInstance = nullptr;
// Shared by the whole process and not reset when a host is destroyed. While it is empty, an
// extension is registered only if the OnPictureRegister handler supplies a class.
TGraphicClass theDefaultGraphicClass{};

const QString kSusieKey = QStringLiteral("\\Software\\Takechin\\Susie\\Plug-in");

[[noreturn]] void raiseMissingExport(const char *exportName, const QString &fileName)
{
    throw ESPIInvalidAPI(FormatMessage(QStringLiteral("%sは[%s]では使えないSusie Plugin APIです"),
                                       {QString::fromLatin1(exportName), fileName}));
}

// An Extensions entry's text from its last ".", or "" when it has none.
QString entryExt(const QString &entry)
{
    // The dot stays in the result because GetSPIs compares it with the result of SPIFileExt, which
    // keeps its dot too: "*.jpg" gives ".jpg".
    const qsizetype dot = entry.lastIndexOf(u'.');
    return dot < 0 ? QString() : entry.mid(dot);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TSPI

TSPI::TSPI(const QString &fileName)
{
    // A plug-in's references to LocalAlloc and its kin resolve against this program.
    if (!LocalMemory::Exports().alloc)
        throw ESPIInvalidSPI(QStringLiteral("プラグイン用のメモリ関数がありません"));
    // A relative name is resolved against the current directory once, here, so both loaders get
    // the same full path.
    const QString absolute =
        QDir::isAbsolutePath(fileName) ? fileName : QDir::current().absoluteFilePath(fileName);
    module_ = OpenNativeModule(absolute);
    // A 32-bit Windows DLL runs in the helper under Wine, when this machine has them.
    if (!module_ && IsWindowsPluginFile(absolute))
        module_ = OpenWindowsPlugin(absolute);
    if (!module_)
        throw ESPIFOpenErrorSPI(
            FormatMessage(QStringLiteral("%s:Susie Pluginがロードできませんでした"), {fileName}));
    // From here on FileName is the path the module reports, which can differ from the name passed
    // in. IndexOf compares against this one, and the passed name serves only when the module
    // reports none.
    fileName_ = module_->LoadedPath();
    if (fileName_.isEmpty())
        fileName_ = fileName;
}

TSPI::~TSPI() = default;

// Build calls this after the constructor has finished, because CheckAPI and KnownKind are virtual:
// called from the TSPI constructor they would run the base versions and miss the exports a derived
// class needs. If it throws, Build's unique_ptr destroys the object and with it the load.
void TSPI::Initialize()
{
    // The check must come before ReadTexts, whose first step already calls GetPluginInfo.
    CheckAPI();
    ReadTexts();
    isKnownKind_ = KnownKind();
}

// Leaves text untouched when it returns false, so a caller's earlier value survives. The plug-in's
// result only tells whether there is a text; its end is the first zero byte in the buffer, not the
// returned count.
bool TSPI::ReadText(int32_t infoNumber, QString &text) const
{
    // The plug-in is told 255 of the 256 bytes, and the zero fill ends a text that the plug-in did
    // not terminate itself.
    char buffer[256] = {};
    if (GetPluginInfo(infoNumber, buffer, 255) <= 0)
        return false;
    buffer[255] = '\0'; // a plug-in that fills the whole buffer still ends here
    text = QString::fromUtf8(buffer);
    return true;
}

void TSPI::ReadTexts()
{
    QString text;
    if (ReadText(0, text))
        apiVersion_ = text;
    if (ReadText(1, text))
        pluginName_ = text;
    // Numbers from 2 up come in pairs, an even one for the extension entry and the next for its
    // description: 2 and 3, then 4 and 5. The first number without a text ends the list. With
    // answers for 2, 3 and 4 but not 5, only the first pair is kept, so both lists stay equally
    // long, which RegisterFormats relies on.
    for (int32_t n = 2;; n += 2) {
        QString extension, description;
        if (!ReadText(n, extension) || !ReadText(n + 1, description))
            break;
        extensions_.append(extension);
        descriptions_.append(description);
    }
}

void TSPI::Require(TSPIExport entry, const char *exportName) const
{
    if (!module_->Has(entry))
        raiseMissingExport(exportName, fileName_);
}

void TSPI::CheckAPI() const
{
    Require(TSPIExport::GetPluginInfo, "GetPluginInfo");
}

int32_t TSPI::GetPluginInfo(int32_t infoNumber, char *buffer, int32_t bufferLength) const
{
    Require(TSPIExport::GetPluginInfo, "GetPluginInfo");
    return module_->GetPluginInfo(infoNumber, buffer, bufferLength);
}

int32_t TSPI::IsSupported(const char *fileName, const void *data) const
{
    // Tested at each call, as loading does not guarantee it: a plain TSPI or a TXnSPI is accepted
    // with GetPluginInfo alone.
    Require(TSPIExport::IsSupported, "IsSupported");
    return module_->IsSupported(fileName, data);
}

int32_t TSPI::GetPictureInfo(const char *data, int32_t length, uint32_t flag,
                             PictureInfo *info) const
{
    Require(TSPIExport::GetPictureInfo, "GetPictureInfo");
    return module_->GetPictureInfo(data, length, flag, info);
}

int32_t TSPI::GetPicture(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                         HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) const
{
    Require(TSPIExport::GetPicture, "GetPicture");
    return module_->GetPicture(data, length, flag, bitmapInfo, bits, progress, progressData);
}

int32_t TSPI::GetPictureOfSameData(const char *data, int32_t length, uint32_t flag,
                                   HLOCAL *bitmapInfo, HLOCAL *bits, SPI_PROGRESS progress,
                                   intptr_t progressData) const
{
    // There is no separate export for this variant; it is another way to reach GetPicture, so that
    // is the one required.
    Require(TSPIExport::GetPicture, "GetPicture");
    return module_->GetPictureOfSameData(data, length, flag, bitmapInfo, bits, progress,
                                         progressData);
}

void TLoaderSPI::CheckAPI() const
{
    TSPI::CheckAPI();
    Require(TSPIExport::IsSupported, "IsSupported");
}

// Each level checks its base first, so the error names the first gap in the order GetPluginInfo,
// IsSupported, GetPictureInfo, GetPicture.
void TInSPI::CheckAPI() const
{
    TLoaderSPI::CheckAPI();
    Require(TSPIExport::GetPictureInfo, "GetPictureInfo");
    Require(TSPIExport::GetPicture, "GetPicture");
}

void TAmSPI::CheckAPI() const
{
    TLoaderSPI::CheckAPI();
    Require(TSPIExport::GetArchiveInfo, "GetArchiveInfo");
    Require(TSPIExport::GetFileInfo, "GetFileInfo");
    Require(TSPIExport::GetFile, "GetFile");
}

// ---------------------------------------------------------------------------------------------
// CreateSPI

TSPIClass SPIClassForVersion(const QString &apiVersion)
{
    if (apiVersion == QLatin1String("00IN"))
        return SPIClassOf<TInSPI>();
    if (apiVersion == QLatin1String("00AM"))
        return SPIClassOf<TAmSPI>();
    if (apiVersion == QLatin1String("00XN"))
        return SPIClassOf<TXnSPI>();
    // Any other version, including an empty one or one in different letter case such as "00in",
    // still gets an object, but one whose IsKnownKind is false.
    return SPIClassOf<TSPI>();
}

// Loads the file twice. The probe is a plain TSPI, which needs only GetPluginInfo, and serves to
// learn the version; the second object then checks the exports of its own kind. A file reporting
// "00IN" without GetPicture therefore passes the probe, fails the second step and yields null.
std::unique_ptr<TSPI> CreateSPI(const QString &fileName)
{
    try {
        std::unique_ptr<TSPI> probe = TSPI::Create(fileName);
        // The chosen object takes a load of its own before the probe lets go of its load.
        std::unique_ptr<TSPI> chosen = SPIClassForVersion(probe->APIVersion()).Create(fileName);
        return chosen;
    } catch (const ESPIFOpenErrorSPI &) {
    } catch (const ESPIInvalidAPI &) {
    } catch (const ESPIInvalidSPI &) {
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Names

QString SPIFileExt(const QString &fileName)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: "/a.b/c" has its slash at 4 and its dot at
    // 2, so it has no extension. With neither character both are -1 and the result is empty, while
    // for ".jpg" alone 0 > -1 keeps the whole text.
    return dot > slash ? fileName.mid(dot) : QString();
}

QStringList SPIEntryExtensions(const QString &entry)
{
    const qsizetype dot = entry.lastIndexOf(u'.');
    // An entry without a "." names no extension the framework could register.
    if (dot < 0)
        return {};
    // "*.jpg;jpeg" yields "jpg" and "jpeg", without dots. The text is cut to 255 characters before
    // the split, and empty pieces are kept.
    return entry.mid(dot + 1).left(255).split(u';');
}

// ---------------------------------------------------------------------------------------------
// TSPIs

TSPIs::TSPIs()
{
    // The throw leaves the constructor unfinished, so no destructor runs for the refused object
    // and the existing host stays registered.
    if (theInstance)
        throw ESPIDupCreateSPIs(QStringLiteral("TSPIs は複数生成できません"));
    theInstance = this;
}

TSPIs::~TSPIs()
{
    // Cleared before the plug-ins go, so Instance is already null while they are being unloaded.
    if (theInstance == this)
        theInstance = nullptr;
    Clear();
}

TSPIs *TSPIs::Instance()
{
    return theInstance;
}

TGraphicClass TSPIs::DefaultGraphicClass()
{
    return theDefaultGraphicClass;
}

void TSPIs::SetDefaultGraphicClass(TGraphicClass graphicClass)
{
    theDefaultGraphicClass = graphicClass;
}

void TSPIs::Loaded()
{
    if (AutoSearch)
        Search(QStringLiteral("*.spi"));
}

TSPI *TSPIs::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(
            FormatMessage(QStringLiteral("リストのインデックスが範囲を超えています (%s)"),
                          {QString::number(index)}));
    return plugins_[static_cast<std::size_t>(index)].get();
}

int TSPIs::IndexOf(const QString &fileName) const
{
    for (int i = 0; i < Count(); ++i)
        if (plugins_[static_cast<std::size_t>(i)]->FileName() == fileName)
            return i;
    return -1;
}

void TSPIs::Insert(int index, std::unique_ptr<TSPI> spi)
{
    // An index equal to Count is allowed and appends, which is how Add uses it; Items refuses that
    // same index.
    if (index < 0 || index > Count())
        throw EListError(
            FormatMessage(QStringLiteral("リストのインデックスが範囲を超えています (%s)"),
                          {QString::number(index)}));
    TSPI *inserted = spi.get();
    plugins_.insert(plugins_.begin() + index, std::move(spi));
    // Registration runs after the list has taken ownership. If a handler throws here, the plug-in
    // is already in the list, and Offer has to take it out again.
    if (auto *importer = dynamic_cast<TInSPI *>(inserted))
        RegisterFormats(*importer);
}

void TSPIs::RegisterFormats(TInSPI &spi)
{
    const QStringList &entries = spi.Extensions();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        TGraphicClass graphicClass = theDefaultGraphicClass;
        const QString description = spi.Descriptions().at(i);
        for (const QString &extension : SPIEntryExtensions(entries.at(i))) {
            if (OnPictureRegister)
                OnPictureRegister(*this, spi, extension, description, graphicClass);
            // An empty class, whether by default or cleared by the handler, means the extension is
            // not registered.
            if (graphicClass)
                TPicture::RegisterFileFormat(extension, description, graphicClass);
        }
    }
}

void TSPIs::Delete(int index)
{
    Items(index); // raises for an index outside the list
    plugins_.erase(plugins_.begin() + index);
}

void TSPIs::Clear()
{
    // Erasing from the front unloads the plug-ins one at a time in list order.
    while (!plugins_.empty())
        plugins_.erase(plugins_.begin());
}

void TSPIs::Remove(const TSPI *spi)
{
    // Compares addresses without following spi, so it does no harm when the plug-in never entered
    // the list or is already gone.
    auto found =
        std::find_if(plugins_.begin(), plugins_.end(),
                     [spi](const std::unique_ptr<TSPI> &each) { return each.get() == spi; });
    if (found != plugins_.end())
        plugins_.erase(found);
}

std::vector<TSPI *> TSPIs::GetSPIs(const std::vector<TSPIClass> &classes,
                                   const QString &fileName) const
{
    const QString ext = SPIFileExt(fileName);
    std::vector<TSPI *> declaring, others;
    for (const auto &spi : plugins_) {
        const bool wanted = std::any_of(classes.begin(), classes.end(), [&](const TSPIClass &c) {
            return c.IsInstance(spi.get());
        });
        if (!wanted)
            continue;
        const bool declares =
            !ext.isEmpty() && std::any_of(spi->Extensions().begin(), spi->Extensions().end(),
                                          [&](const QString &entry) {
                                              return SameIgnoringAsciiCase(entryExt(entry), ext);
                                          });
        // Inserting at the front reverses the declaring ones, so the latest is tried first. With A
        // (.jpg), B (.png) and C (.jpg) in the list, "x.jpg" gives C, A, B. A name without an
        // extension matches no declaration and gives plain host order. The pointers stay owned by
        // the host and die with their entries.
        if (declares)
            declaring.insert(declaring.begin(), spi.get());
        else
            others.push_back(spi.get());
    }
    declaring.insert(declaring.end(), others.begin(), others.end());
    return declaring;
}

// ---------------------------------------------------------------------------------------------
// Search

void TSPIs::Search(const QString &mask)
{
    const qsizetype slash = mask.lastIndexOf(u'/');
    if (slash >= 0) {
        SearchFolder(mask.left(slash + 1), mask.mid(slash + 1));
        SaveWindowsPluginAnswers();
        return;
    }
    if (SearchOptions.Contains(spsSusieDir)) {
        QString susieFolder;
        try {
            TRegistry registry;
            if (registry.OpenKeyReadOnly(kSusieKey) && registry.ValueExists(QStringLiteral("Path")))
                susieFolder = registry.ReadString(QStringLiteral("Path"));
        } catch (const ERegistryException &) {
            // A registry that cannot be read counts as having no Susie folder, and the remaining
            // folders are still searched.
            susieFolder.clear();
        }
        if (!susieFolder.isEmpty())
            SearchFolder(susieFolder, mask);
    }
    if (SearchOptions.Contains(spsAppDir))
        SearchFolder(ExeDir(), mask);
    if (SearchOptions.Contains(spsCurrentDir))
        SearchFolder(QDir::currentPath(), mask);
    // The system and Windows folders have no counterpart here: those options find nothing.
    SaveWindowsPluginAnswers();
}

QStringList SPIFolderFileNames(const QString &folder, const QString &pattern)
{
    const QDir dir(folder);
    // A pattern of "*" and a plain ending, as the plug-in masks are, is compared directly: the
    // name filter would compile a regular expression, the start's only one.
    const QString ending = pattern.mid(1);
    // For "*.spi" the ending is ".spi" and the quick comparison applies, matching "A.SPI" as well;
    // "*" alone leaves an empty ending that fits every name. A pattern with a further wildcard, or
    // one not starting with "*", such as "a*.spi", goes to QDir's filter.
    if (!pattern.startsWith(u'*') || ending.contains(u'*') || ending.contains(u'?') ||
        ending.contains(u'[')) {
        // no QDir::Hidden: dot-files stay out
        return dir.entryList({pattern}, QDir::Files, QDir::Unsorted);
    }
    QStringList names = dir.entryList(QDir::Files, QDir::Unsorted);
    names.removeIf(
        [&](const QString &name) { return !name.endsWith(ending, Qt::CaseInsensitive); });
    return names;
}

void TSPIs::SearchFolder(QString folder, const QString &pattern)
{
    // The slash is needed because names are appended directly. An empty folder stays empty: "." is
    // listed in its place, and the bare names are made absolute against the current directory
    // below.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    QStringList names =
        SPIFolderFileNames(folder.isEmpty() ? QStringLiteral(".") : folder, pattern);
    // Name order as a case-insensitive file system keeps it, ties broken by the exact name, so
    // that the order never depends on the locale or on the order the directory returns.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        int folded = a.compare(b, Qt::CaseInsensitive);
        // "b.spi", "a.spi" and "A.spi" become "A.spi", "a.spi", "b.spi". The order has an effect
        // later, since it sets the host order that GetSPIs works from.
        return folded != 0 ? folded < 0 : a < b;
    });

    // The whole folder is collected before anything loads, so the handlers run by Offer cannot
    // disturb this pass. Paths equal to a FileName in the host are dropped, so a repeated search
    // does not load those again.
    QStringList candidates;
    for (const QString &name : names) {
        QString path = folder + name;
        if (!QDir::isAbsolutePath(path))
            path = QDir::current().absoluteFilePath(path);
        if (!QFileInfo(path).isFile())
            continue;
        if (IndexOf(path) < 0)
            candidates.append(path);
    }
    for (const QString &path : candidates)
        Offer(path);
}

// Without an OnSearch handler every plug-in that loads is accepted. A refused one is destroyed
// when spi goes out of scope, which releases its load.
void TSPIs::Offer(const QString &path)
{
    std::unique_ptr<TSPI> spi = CreateSPI(path);
    if (!spi)
        return;
    TSPI *offered = spi.get();
    try {
        bool accept = true;
        if (OnSearch)
            OnSearch(*this, *offered, accept);
        if (accept)
            Add(std::move(spi));
    } catch (const std::exception &) {
        // A plug-in whose acceptance failed is not kept; the search goes on.
        if (!spi)
            Remove(offered);
    }
}
