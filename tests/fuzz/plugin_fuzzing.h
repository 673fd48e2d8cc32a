#pragma once

// One libFuzzer target per format plug-in: the plug-in is loaded from the program folder of
// the build (BUILD/zaf beside BUILD/tests/fuzz/fuzz_NAME) and given each input as the host
// gives a file, its blocks freed afterwards. Some inputs also have the host stop the decoding
// part-way, so the abort paths are fuzzed too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "spi.h"
#include "spi/LocalMemory.h"

namespace plugin_fuzzing
{

struct Entry {
    decltype(&::IsSupported) isSupported = nullptr;
    decltype(&::GetPictureInfo) getPictureInfo = nullptr;
    decltype(&::GetPicture) getPicture = nullptr;
};

inline Entry &entry()
{
    static Entry loaded;
    return loaded;
}

inline void load(const char *file)
{
    LocalMemory::Exports();
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, size_t(length)) : std::string();
    for (int up = 0; up < 3 && !path.empty(); ++up) // BUILD/tests/fuzz/fuzz_NAME -> BUILD
        path.erase(path.rfind('/'));
    path += std::string("/zaf/") + file;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
    entry().isSupported = reinterpret_cast<decltype(&::IsSupported)>(dlsym(handle, "IsSupported"));
    entry().getPictureInfo =
        reinterpret_cast<decltype(&::GetPictureInfo)>(dlsym(handle, "GetPictureInfo"));
    entry().getPicture = reinterpret_cast<decltype(&::GetPicture)>(dlsym(handle, "GetPicture"));
    if (!entry().isSupported || !entry().getPictureInfo || !entry().getPicture)
        std::abort();
}

struct StopAfter {
    int calls = 0;
    int limit = 0; // 0: never stop
};

inline int32_t progress(int32_t done, int32_t total, intptr_t data)
{
    auto *stop = reinterpret_cast<StopAfter *>(data);
    if (done < 0 || done > total)
        std::abort();
    return ++stop->calls == stop->limit ? 1 : 0;
}

// How a plug-in's codec spends its work, for stopping a large picture early.
enum class Decoding {
    InParts,              // progress comes between parts of the picture
    AllAtOnce,            // the codec decodes everything before the second progress call
    AllAtOnceUpToASquare, // the same, into a frame that may be as large as the picture's
                          // longer side squared
};

inline bool isLarge(const PictureInfo &info, Decoding decoding)
{
    // A few bytes can describe a valid picture of a hundred million pixels, which takes the
    // instrumented build many seconds and gigabytes to finish.
    constexpr uint64_t largePicture = uint64_t(1) << 24;
    if (info.width <= 0 || info.height <= 0)
        return false;
    const uint64_t width = uint64_t(info.width), height = uint64_t(info.height);
    if (decoding == Decoding::AllAtOnceUpToASquare) {
        const uint64_t side = width > height ? width : height;
        return side * side > largePicture;
    }
    return width * height > largePicture;
}

inline void run(const uint8_t *data, size_t size, Decoding decoding)
{
    if (size > INT32_MAX)
        return;
    const size_t before = LocalMemory::LiveBlocks();

    std::unique_ptr<char[]> head(new char[2048]());
    std::memcpy(head.get(), data, size < 2048 ? size : 2048);
    entry().isSupported("fuzz", head.get());

    // Exactly the input's bytes, so that a read past them is caught.
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    std::memcpy(bytes.get(), data, size);
    PictureInfo info{};
    const bool described =
        entry().getPictureInfo(bytes.get(), int32_t(size), 1, &info) == SPI_SUCCESS;
    if (described && info.hInfo)
        LocalFree(info.hInfo);

    StopAfter stop;
    stop.limit = int(size % 7) == 6 ? 2 : 0;
    // A large picture is stopped after its first part, or before its decoding where the codec
    // does it all at once.
    if (described && isLarge(info, decoding))
        stop.limit = decoding == Decoding::InParts ? 2 : 1;
    HLOCAL bminfo = 0, bits = 0;
    const int32_t result = entry().getPicture(bytes.get(), int32_t(size), 1, &bminfo, &bits,
                                              progress, reinterpret_cast<intptr_t>(&stop));
    if (result == SPI_SUCCESS) {
        const auto *header = static_cast<const BITMAPINFOHEADER *>(LocalLock(bminfo));
        if (!header || !LocalLock(bits) || LocalSize(bminfo) < sizeof(BITMAPINFOHEADER))
            std::abort();
        const uint64_t stride = ((uint64_t(header->biWidth) * header->biBitCount + 31) / 32) * 4;
        const uint64_t rows =
            uint64_t(header->biHeight < 0 ? -int64_t(header->biHeight) : header->biHeight);
        if (header->biWidth <= 0 || LocalSize(bits) < stride * rows)
            std::abort(); // the DIB must hold what its header claims
        LocalUnlock(bminfo);
        LocalUnlock(bits);
        LocalFree(bminfo);
        LocalFree(bits);
    } else if (bminfo || bits) {
        std::abort(); // a failure hands nothing over
    }
    if (LocalMemory::LiveBlocks() != before)
        std::abort(); // a block was left behind
}

} // namespace plugin_fuzzing

#define ZAF_PLUGIN_FUZZER(file) ZAF_PLUGIN_FUZZER_DECODING(file, InParts)

#define ZAF_PLUGIN_FUZZER_DECODING(file, decoding)                                                 \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                           \
    {                                                                                              \
        plugin_fuzzing::load(file);                                                                \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                        \
    {                                                                                              \
        plugin_fuzzing::run(data, size, plugin_fuzzing::Decoding::decoding);                       \
        return 0;                                                                                  \
    }
