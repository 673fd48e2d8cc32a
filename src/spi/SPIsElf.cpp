/*
 * Decides from a file's own headers whether it is an ELF shared object for the machine, word size
 * and byte order this process was compiled for. The ELF header is checked first, then the extent
 * of the program header table, then its entries one by one, because each step uses offsets and
 * counts the step before has vetted. The bytes come through a reader callback, so the check itself
 * opens nothing; the file variant hands it to CheckFileHeaders.
 */
#include "spi/SPIsElf.h"

#include <elf.h>
#include <link.h>

namespace
{

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kMachine = EM_S390;
#else
#error "the ELF machine of this processor is not known"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

constexpr unsigned char kClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

// Whether offset … offset + size lies within a file of fileSize bytes, without overflow.
bool within(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // The first test keeps the subtraction from wrapping, where offset + size could. With fileSize
    // 100, offset 90 accepts a size of at most 10.
    return offset <= fileSize && size <= fileSize - offset;
}

} // namespace

bool IsLoadableSharedObject(const TElfReader &read, uint64_t fileSize)
{
    ElfW(Ehdr) header{};
    if (fileSize < sizeof header || !read(0, &header, sizeof header))
        return false;
    const unsigned char *ident = header.e_ident;
    if (ident[EI_MAG0] != ELFMAG0 || ident[EI_MAG1] != ELFMAG1 || ident[EI_MAG2] != ELFMAG2 ||
        ident[EI_MAG3] != ELFMAG3 || ident[EI_CLASS] != kClass || ident[EI_DATA] != kByteOrder ||
        ident[EI_VERSION] != EV_CURRENT)
        return false;
    if (header.e_type != ET_DYN || header.e_machine != kMachine || header.e_version != EV_CURRENT ||
        header.e_ehsize != sizeof header)
        return false;
    // PN_XNUM says the real count is kept in a section header, which is not read here, so such a
    // file is refused.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
        header.e_phnum == PN_XNUM)
        return false;
    const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (!within(header.e_phoff, tableSize, fileSize))
        return false;

    bool anyLoad = false;
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        if (!read(header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment))
            return false;
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC)
            continue;
        if (!within(segment.p_offset, segment.p_filesz, fileSize) ||
            segment.p_filesz > segment.p_memsz)
            return false;
        // A file with only a dynamic segment has nothing to map, so one loadable segment is
        // required.
        anyLoad = anyLoad || segment.p_type == PT_LOAD;
    }
    return anyLoad;
}

bool IsLoadableSharedObjectFile(const QString &path)
{
    return CheckFileHeaders(path, IsLoadableSharedObject);
}
