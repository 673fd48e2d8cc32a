/*
 * zaf-spi32.exe - serves 32-bit Windows plug-ins to the viewer. The viewer starts it under Wine
 * and sends requests on its standard input; see Protocol.h. A plug-in that crashes ends this
 * process, never the viewer, which then starts a new one.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "Protocol.h"
#include "spi_win32.h"

// A plug-in's id is its place in this table plus one, so ids run from 1 to 1024 and 0 can mean
// "none". A load that finds the table full is answered as a failed load.
#define MAX_PLUGINS 1024

/* The decorated names' argument sizes, in the export mask's order. */
static const char *const export_names[ZAF_SPI32_EXPORT_COUNT] = {
    "GetPluginInfo",  "IsSupported", "GetPictureInfo", "GetPicture",      "GetPreview",
    "GetArchiveInfo", "GetFileInfo", "GetFile",        "ConfigurationDlg"};
// In 32-bit stdcall names the number after "@" is the size of the arguments in bytes: GetPicture
// takes seven of 4 bytes, hence 28. An entry must stay in step with the name at the same index
// above.
static const int export_argument_bytes[ZAF_SPI32_EXPORT_COUNT] = {12, 8, 16, 28, 28, 16, 20, 24, 8};

// One loaded DLL. A null module marks the place as free, and a null export is one the DLL does not
// have; serve() tests both before it calls anything.
typedef struct Plugin {
    HMODULE module;
    FARPROC exports[ZAF_SPI32_EXPORT_COUNT];
} Plugin;

static Plugin plugins[MAX_PLUGINS];
// Private duplicates of the standard handles, made in main() before the standard ones are
// redirected. Frames must go through these two, since standard output leads to the error stream by
// then.
static HANDLE protocol_in;
static HANDLE protocol_out;

/* ---- frames ---------------------------------------------------------------------------- */

typedef struct Buffer {
    // An all-zero Buffer is a valid empty one. The bytes belong to whoever declared it, who frees
    // them after sending. They may move whenever the buffer grows, so no pointer into them may be
    // kept across a put.
    unsigned char *bytes;
    size_t size;
    size_t capacity;
} Buffer;

// Callers carry on without a test after this, for instance straight into a memcpy after a failed
// malloc, so it must not return. Exit code 2 stands for a broken protocol or lack of memory, 3 for
// a fault (end_on_fault).
static void fail(void)
{
    /* The host sees the pipe close; there is nothing better to tell it. */
    TerminateProcess(GetCurrentProcess(), 2);
}

// Makes room for more bytes after size without changing size. The capacity starts at 256 and
// doubles: with 250 bytes held and 100 more wanted, it goes from 256 to 512.
static void buffer_reserve(Buffer *buffer, size_t more)
{
    if (buffer->size + more <= buffer->capacity)
        return;
    size_t capacity = buffer->capacity ? buffer->capacity : 256;
    while (capacity < buffer->size + more)
        capacity *= 2;
    unsigned char *bytes = realloc(buffer->bytes, capacity);
    if (!bytes)
        fail();
    buffer->bytes = bytes;
    buffer->capacity = capacity;
}

static void put_u32(Buffer *buffer, uint32_t value)
{
    buffer_reserve(buffer, 4);
    memcpy(buffer->bytes + buffer->size, &value, 4); /* i386: little-endian */
    buffer->size += 4;
}

// Writes a byte string: the length first, then the bytes. The pointer may be null when size is 0,
// since the copy is then skipped and only a zero length goes out.
static void put_bytes(Buffer *buffer, const void *bytes, size_t size)
{
    put_u32(buffer, (uint32_t)size);
    buffer_reserve(buffer, size);
    if (size)
        memcpy(buffer->bytes + buffer->size, bytes, size);
    buffer->size += size;
}

// A pipe may take less than it is offered, so the loop advances by what was really written. Pieces
// are at most 16 MiB: 40 MiB is offered as 16, 16 and 8 when each piece goes through whole. A
// failed write ends the process, as no answer can reach the host any more.
static void write_all(const void *bytes, size_t size)
{
    const char *at = bytes;
    while (size > 0) {
        DWORD chunk = size > (1U << 24) ? (1U << 24) : (DWORD)size, written = 0;
        if (!WriteFile(protocol_out, at, chunk, &written, NULL) || written == 0)
            fail();
        at += written;
        size -= written;
    }
}

// Returns 1 once exactly size bytes have arrived, and 0 when the pipe closes or fails first, even
// part way through. The caller decides what that means: main() ends quietly, while
// forward_progress() treats it as a failure. A size of 0 succeeds without reading.
static int read_all(void *bytes, size_t size)
{
    char *at = bytes;
    while (size > 0) {
        DWORD chunk = size > (1U << 24) ? (1U << 24) : (DWORD)size, got = 0;
        if (!ReadFile(protocol_in, at, chunk, &got, NULL) || got == 0)
            return 0;
        at += got;
        size -= got;
    }
    return 1;
}

/* Sends a frame whose payload is the buffer's bytes followed by tail (which may be NULL). */
static void send_frame(uint32_t kind, const Buffer *payload, const void *tail, size_t tail_size)
{
    // The size covers the payload and the tail together, so the host sees one frame although it is
    // written in up to three pieces. The two fields lie in memory just as the protocol wants them,
    // i386 being little-endian.
    uint32_t header[2] = {kind, (uint32_t)(payload->size + tail_size)};
    write_all(header, sizeof header);
    if (payload->size)
        write_all(payload->bytes, payload->size);
    if (tail_size)
        write_all(tail, tail_size);
}

// A cursor over the payload of the request being served. It owns nothing, and the fields must be
// taken in the protocol's order because each get moves it forward.
typedef struct Reader {
    const unsigned char *at;
    size_t left;
} Reader;

static uint32_t get_u32(Reader *reader)
{
    uint32_t value;
    // A payload shorter than its fields means that the two sides disagree about the protocol. The
    // process ends here rather than reading past the request.
    if (reader->left < 4)
        fail();
    memcpy(&value, reader->at, 4);
    reader->at += 4;
    reader->left -= 4;
    return value;
}

// Returns a pointer into the request itself, not a copy, and the bytes have no terminating NUL.
// They stay valid until main() reads the next request, so handlers can use them throughout the
// plug-in's call.
static const unsigned char *get_bytes(Reader *reader, uint32_t *size)
{
    *size = get_u32(reader);
    if (*size > reader->left)
        fail();
    const unsigned char *bytes = reader->at;
    reader->at += *size;
    reader->left -= *size;
    return bytes;
}

/* ---- texts and paths -------------------------------------------------------------------- */

/* The UTF-8 text as a NUL-terminated UTF-16 string (freed by the caller). */
static WCHAR *wide_text(const unsigned char *text, uint32_t size)
{
    // The first call only counts the UTF-16 units and the second converts. Windows refuses a
    // length of 0, so an empty text skips both calls and becomes just the terminator.
    int count = size ? MultiByteToWideChar(CP_UTF8, 0, (const char *)text, (int)size, NULL, 0) : 0;
    WCHAR *wide = malloc(((size_t)count + 1) * sizeof(WCHAR));
    if (!wide)
        fail();
    if (count)
        MultiByteToWideChar(CP_UTF8, 0, (const char *)text, (int)size, wide, count);
    wide[count] = 0;
    return wide;
}

/* A host path as Windows sees it: "/a/b" becomes "Z:\a\b"; other texts keep their form. */
static WCHAR *windows_path(const unsigned char *path, uint32_t size)
{
    WCHAR *wide = wide_text(path, size);
    if (wide[0] != L'/')
        return wide;
    size_t length = wcslen(wide);
    // Two more units for "Z:" and one for the terminator. "/a" has length 2 and becomes "Z:\a",
    // which is 4 units and the NUL, 5 in all. The loop runs to i == length so that the terminator
    // is copied too.
    WCHAR *result = malloc((length + 3) * sizeof(WCHAR));
    if (!result)
        fail();
    result[0] = L'Z';
    result[1] = L':';
    for (size_t i = 0; i <= length; ++i)
        result[i + 2] = wide[i] == L'/' ? L'\\' : wide[i];
    free(wide);
    return result;
}

/* The text in the system's ANSI code page, the plug-ins' own (freed by the caller). */
static char *ansi_text(const WCHAR *wide)
{
    // A length of -1 makes Windows count the terminator as well, so count is the whole size of the
    // buffer. If the conversion fails the result is an empty string, not null, and callers need no
    // test.
    int count = WideCharToMultiByte(CP_ACP, 0, wide, -1, NULL, 0, NULL, NULL);
    char *ansi = malloc(count > 0 ? (size_t)count : 1);
    if (!ansi)
        fail();
    if (count <= 0 || !WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, count, NULL, NULL))
        ansi[0] = 0;
    return ansi;
}

// For the path arguments of plug-ins, whose functions take ANSI strings: host path to Windows
// form, then to the code page. The caller frees the result.
static char *ansi_path(const unsigned char *path, uint32_t size)
{
    WCHAR *wide = windows_path(path, size);
    char *ansi = ansi_text(wide);
    free(wide);
    return ansi;
}

/* ---- plug-ins ----------------------------------------------------------------------------- */

static FARPROC find_export(HMODULE module, int index)
{
    // The plain name is tried first, then "_GetPicture@28", then "GetPicture@28". Null after all
    // three means that the DLL lacks the function, and its bit in the export mask stays clear.
    FARPROC address = GetProcAddress(module, export_names[index]);
    char decorated[64];
    if (!address) {
        snprintf(decorated, sizeof decorated, "_%s@%d", export_names[index],
                 export_argument_bytes[index]);
        address = GetProcAddress(module, decorated);
    }
    if (!address) { /* mingw's decoration, without the underscore */
        snprintf(decorated, sizeof decorated, "%s@%d", export_names[index],
                 export_argument_bytes[index]);
        address = GetProcAddress(module, decorated);
    }
    return address;
}

// Turns an id from the host into its entry. Null covers id 0, an id beyond the table and one
// already freed; the range test has to come before the table is indexed.
static Plugin *plugin_of(uint32_t id)
{
    if (id == 0 || id > MAX_PLUGINS || !plugins[id - 1].module)
        return NULL;
    return &plugins[id - 1];
}

/* The 2048 bytes IsSupported reads, at the end of a page with an inaccessible page after it:
   a plug-in that reads further faults here instead of reading what happens to lie there. */
static unsigned char *probe_area(void)
{
    // The two pages are allocated once and kept for the life of the process; serve_is_supported()
    // clears the area before each use.
    static unsigned char *area;
    if (!area) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        DWORD page = system.dwPageSize;
        unsigned char *pages =
            VirtualAlloc(NULL, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        if (!pages || !VirtualProtect(pages + page, page, PAGE_NOACCESS, &old))
            fail();
        // With pages of 4096 bytes the area starts at offset 2048 of the first page, so its last
        // byte is the last one that can be read.
        area = pages + page - ZAF_SPI32_PROBE_SIZE;
    }
    return area;
}

/* ---- plug-in blocks in shared memory ------------------------------------------------------ */

/* During GetPicture and GetPreview, a plug-in's large LocalAlloc blocks are views of files in
   the host's shared folder: the host then maps the picture's rows from there, and nobody copies
   them. The plug-in's imports of the Local* functions are pointed at the functions below, which
   hand every other block to Windows' own. */

#define SHARED_MINIMUM (1024 * 1024)
// At most this many shared blocks exist at once. When no place is free, shared_LocalAlloc() falls
// back to Windows' own memory.
#define MAX_SHARED 64

// One large block of a plug-in, a mapped view of a file. A null address marks the place as free,
// which is why shared_close() clears the whole entry.
typedef struct SharedBlock {
    unsigned char *address; /* also the handle, for fixed and moveable blocks alike */
    SIZE_T size;
    HANDLE file, mapping;
    unsigned serial; /* the file is the base name followed by "-serial" */
} SharedBlock;

static SharedBlock shared_blocks[MAX_SHARED];
// serve_picture() sets these for one call and clears them afterwards. The redirected imports stay
// in place between calls, so it is the null base that sends later allocations to Windows.
static WCHAR *shared_base; /* the current call's base name, Windows form; NULL: none */
static unsigned char *shared_base_utf8;
static uint32_t shared_base_size;
// Never reset, so that a file name is not used twice even when two calls bring the same base.
static unsigned shared_serial;

// Tells a shared block from one of Windows' own. Null has to be refused first, since it would
// match the first free place in the table.
static SharedBlock *shared_of(const void *handle)
{
    if (!handle)
        return NULL;
    for (int i = 0; i < MAX_SHARED; ++i)
        if (shared_blocks[i].address == handle)
            return &shared_blocks[i];
    return NULL;
}

// Gives up this side's view and handles. With remove set the file goes too, provided a call with a
// base name is still running; without it the file and its contents stay for the host to map.
static void shared_close(SharedBlock *block, int remove)
{
    WCHAR path[MAX_PATH + 32];
    if (remove && shared_base)
        _snwprintf(path, MAX_PATH + 32, L"%ls-%u", shared_base, block->serial);
    UnmapViewOfFile(block->address);
    CloseHandle(block->mapping);
    CloseHandle(block->file);
    if (remove && shared_base)
        DeleteFileW(path);
    memset(block, 0, sizeof *block);
}

static HLOCAL WINAPI shared_LocalAlloc(UINT flags, SIZE_T size)
{
    SharedBlock *block = NULL;
    for (int i = 0; i < MAX_SHARED && !block; ++i)
        if (!shared_blocks[i].address)
            block = &shared_blocks[i];
    // Small blocks, calls without a base, a full table and an overlong base all go to Windows. A
    // base of up to 260 characters, the dash, ten digits and the NUL need 272 places, within the
    // 292 of path.
    if (size < SHARED_MINIMUM || !shared_base || !block || wcslen(shared_base) > MAX_PATH)
        return LocalAlloc(flags, size);
    WCHAR path[MAX_PATH + 32];
    unsigned serial = ++shared_serial;
    _snwprintf(path, MAX_PATH + 32, L"%ls-%u", shared_base, serial);
    // CREATE_NEW fails when the name is already there, so a block never takes over an existing
    // file. Sharing for deletion lets the name be removed while a handle is still open.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return LocalAlloc(flags, size);
    // Mapping an empty file with a given size makes the file that long, so no separate call is
    // needed to extend it.
    HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READWRITE, 0, (DWORD)size, NULL);
    void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size) : NULL;
    // Whatever was made so far is undone and the plug-in gets ordinary memory instead. It sees no
    // failure; its block just has to be copied to the host.
    if (!view) {
        if (mapping)
            CloseHandle(mapping);
        CloseHandle(file);
        DeleteFileW(path);
        return LocalAlloc(flags, size);
    }
    /* A new file's pages read as zero: LMEM_ZEROINIT holds without a word written. */
    block->address = view;
    block->size = size;
    block->file = file;
    block->mapping = mapping;
    block->serial = serial;
    return (HLOCAL)view;
}

// A view never moves, so the handle is the address and no lock count is kept. Handles that are not
// in the table go to Windows, for example those a DLL allocated while it was being loaded, before
// its imports were redirected.
static LPVOID WINAPI shared_LocalLock(HLOCAL handle)
{
    return shared_of(handle) ? (LPVOID)handle : LocalLock(handle);
}

static BOOL WINAPI shared_LocalUnlock(HLOCAL handle)
{
    // FALSE is LocalUnlock's usual answer once the lock count has reached zero, which fits a block
    // that has no count.
    return shared_of(handle) ? FALSE : LocalUnlock(handle);
}

static SIZE_T WINAPI shared_LocalSize(HLOCAL handle)
{
    SharedBlock *block = shared_of(handle);
    return block ? block->size : LocalSize(handle);
}

// Returns null on success, as LocalFree does. During a picture call this also deletes the file, so
// blocks the plug-in frees itself do not pile up in the shared folder.
static HLOCAL WINAPI shared_LocalFree(HLOCAL handle)
{
    SharedBlock *block = shared_of(handle);
    if (!block)
        return LocalFree(handle);
    shared_close(block, 1);
    return NULL;
}

static HLOCAL WINAPI shared_LocalReAlloc(HLOCAL handle, SIZE_T size, UINT flags)
{
    SharedBlock *block = shared_of(handle);
    if (!block)
        return LocalReAlloc(handle, size, flags);
    // LMEM_MODIFY asks only for other attributes, not for another size. A shared block has none to
    // change, so the handle is returned as it is.
    if (flags & LMEM_MODIFY)
        return handle;
    // A mapped file is not resized in place: a new block is made, filled and swapped in, and both
    // exist for a moment. The new one may be ordinary memory, for instance when the new size is
    // below SHARED_MINIMUM.
    HLOCAL moved = shared_LocalAlloc(flags & LMEM_ZEROINIT, size);
    void *to = moved ? shared_LocalLock(moved) : NULL;
    // The old block is still whole at this point and remains the plug-in's, as after a failed
    // LocalReAlloc.
    if (!to)
        return NULL;
    // Copies the smaller of the two sizes: growing from 2 MiB to 3 MiB copies 2 MiB, shrinking
    // from 3 MiB to 2 MiB also copies 2 MiB.
    memcpy(to, block->address, size < block->size ? size : block->size);
    shared_LocalUnlock(moved);
    shared_close(block, 1);
    return moved;
}

static HLOCAL WINAPI shared_LocalHandle(LPCVOID address)
{
    return shared_of(address) ? (HLOCAL)address : LocalHandle(address);
}

static UINT WINAPI shared_LocalFlags(HLOCAL handle)
{
    return shared_of(handle) ? 0 : LocalFlags(handle);
}

// The name is matched exactly against the import's name. Each function must keep the signature and
// the WINAPI convention of the one it replaces, because on i386 the called function removes the
// arguments from the stack.
static const struct {
    const char *name;
    void *function;
} shared_functions[] = {
    {"LocalAlloc", (void *)shared_LocalAlloc},   {"LocalLock", (void *)shared_LocalLock},
    {"LocalUnlock", (void *)shared_LocalUnlock}, {"LocalSize", (void *)shared_LocalSize},
    {"LocalFree", (void *)shared_LocalFree},     {"LocalReAlloc", (void *)shared_LocalReAlloc},
    {"LocalHandle", (void *)shared_LocalHandle}, {"LocalFlags", (void *)shared_LocalFlags},
};

/* Points the module's imports of kernel32's Local* functions at the ones above. A module whose
   import table cannot be read keeps its own. */
static void redirect_local_memory(HMODULE module)
{
    unsigned char *base = (unsigned char *)module;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    // Offsets in a loaded module count from its base address, which is the module handle itself.
    // The signatures are checked before anything further in is read.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return;
    const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return;
    const IMAGE_DATA_DIRECTORY *directory =
        &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory->VirtualAddress || !directory->Size)
        return;
    for (const IMAGE_IMPORT_DESCRIPTOR *imports =
             (const IMAGE_IMPORT_DESCRIPTOR *)(base + directory->VirtualAddress);
         imports->Name; ++imports) {
        /* Without the names' table the addresses' table cannot be told apart any more. */
        if (lstrcmpiA((const char *)(base + imports->Name), "kernel32.dll") != 0 ||
            !imports->OriginalFirstThunk)
            continue;
        // Two tables run side by side: the names as they were linked, and the addresses the loader
        // filled in. The name at one index says which function the address at the same index
        // belongs to.
        const IMAGE_THUNK_DATA32 *names =
            (const IMAGE_THUNK_DATA32 *)(base + imports->OriginalFirstThunk);
        IMAGE_THUNK_DATA32 *addresses = (IMAGE_THUNK_DATA32 *)(base + imports->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            // An import by number has no name to compare, so it stays with Windows.
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal))
                continue;
            const char *name =
                (const char *)((const IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData))
                    ->Name;
            for (size_t i = 0; i < sizeof shared_functions / sizeof shared_functions[0]; ++i) {
                DWORD old;
                // The address table may lie in read-only memory, so it is made writable just for
                // the store and then given its old protection back. If that is refused, this one
                // import keeps its Windows function.
                if (strcmp(name, shared_functions[i].name) != 0 ||
                    !VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function,
                                    PAGE_READWRITE, &old))
                    continue;
                addresses->u1.Function = (DWORD)(uintptr_t)shared_functions[i].function;
                VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, old, &old);
            }
        }
    }
}

/* ---- progress ----------------------------------------------------------------------------- */

static int WINAPI forward_progress(int done, int total, LONG data)
{
    (void)data;
    // This runs inside a plug-in's call, while the request is still being served. It therefore
    // uses its own small buffers, and the request's bytes, which the plug-in may be reading, stay
    // untouched.
    Buffer payload = {0};
    put_u32(&payload, (uint32_t)done);
    put_u32(&payload, (uint32_t)total);
    send_frame(ZAF_SPI32_PROGRESS, &payload, NULL, 0);
    free(payload.bytes);

    uint32_t header[2];
    // The host sends nothing but the answer at this point, so the next frame must be one
    // PROGRESS_ANSWER of 4 bytes. Anything else means the two sides are out of step.
    if (!read_all(header, sizeof header) || header[0] != ZAF_SPI32_PROGRESS_ANSWER ||
        header[1] != 4)
        fail();
    int32_t answer;
    if (!read_all(&answer, 4))
        fail();
    // The host's answer is handed to the plug-in unchanged as the result of its callback.
    return answer;
}

/* ---- input of the picture calls ---------------------------------------------------------- */

typedef struct Input {
    UINT flag;
    LONG length;
    const char *buffer; /* what the plug-in gets as buf */
    char *owned;        /* freed afterwards */
    HANDLE file, mapping;
    void *view;
} Input;

static void input_read(Reader *reader, Input *input)
{
    // Clearing everything first lets input_free() tell what was really opened.
    memset(input, 0, sizeof *input);
    input->flag = get_u32(reader);
    input->length = (LONG)get_u32(reader);
    uint32_t kind = get_u32(reader), size;
    const unsigned char *source = get_bytes(reader, &size);
    if (kind == ZAF_SPI32_INPUT_PATH) {
        input->owned = ansi_path(source, size);
        input->buffer = input->owned;
    } else if (kind == ZAF_SPI32_INPUT_BYTES) {
        /* A plug-in may always read 2048 bytes at the data. */
        size_t room = size < ZAF_SPI32_PROBE_SIZE ? ZAF_SPI32_PROBE_SIZE : size;
        input->owned = calloc(1, room);
        if (!input->owned)
            fail();
        memcpy(input->owned, source, size);
        input->buffer = input->owned;
    } else if (kind == ZAF_SPI32_INPUT_SHARED) {
        WCHAR *path = windows_path(source, size);
        input->file =
            CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        free(path);
        if (input->file != INVALID_HANDLE_VALUE)
            input->mapping = CreateFileMappingW(input->file, NULL, PAGE_READONLY, 0, 0, NULL);
        if (input->mapping)
            input->view = MapViewOfFile(input->mapping, FILE_MAP_READ, 0, 0, 0);
        // This also catches an empty file, which Windows refuses to map. The plug-in still gets
        // 2048 readable zero bytes, with a length of 0.
        if (!input->view) {
            /* No data: the plug-in then says the data is broken. */
            input->owned = calloc(1, ZAF_SPI32_PROBE_SIZE);
            if (!input->owned)
                fail();
            input->buffer = input->owned;
            input->length = 0;
        } else {
            input->buffer = input->view;
        }
    } else {
        fail();
    }
}

static void input_free(Input *input)
{
    if (input->view)
        UnmapViewOfFile(input->view);
    if (input->mapping)
        CloseHandle(input->mapping);
    // A failed CreateFileW leaves INVALID_HANDLE_VALUE and the other source kinds leave null, so
    // both are tested.
    if (input->file && input->file != INVALID_HANDLE_VALUE)
        CloseHandle(input->file);
    free(input->owned);
}

/* The bytes of a block a plug-in handed back; LocalFree is the caller's. */
static const void *block_bytes(HLOCAL block, SIZE_T *size)
{
    *size = 0;
    if (!block)
        return NULL;
    // Blocks from plug-ins go through the shared_ functions here too. The helper's own imports are
    // not redirected, and Windows knows nothing of a handle that is really a mapped view.
    const void *bytes = shared_LocalLock(block);
    if (bytes)
        *size = shared_LocalSize(block);
    return bytes;
}

// Undoes the lock block_bytes() took and frees the block. The bytes must have been copied or sent
// by now.
static void block_release(HLOCAL block)
{
    if (block) {
        shared_LocalUnlock(block);
        shared_LocalFree(block);
    }
}

// Writes "has block" and the block as a byte string, then releases it, so the caller must not
// touch the block again. A null block, or one that cannot be locked, goes out as 0 and an empty
// string.
static void put_block(Buffer *reply, HLOCAL block)
{
    SIZE_T size;
    const void *bytes = block_bytes(block, &size);
    put_u32(reply, bytes != NULL);
    put_bytes(reply, bytes, bytes ? size : 0);
    block_release(block);
}

/* ---- requests ----------------------------------------------------------------------------- */

static void reply_result(int result)
{
    Buffer reply = {0};
    put_u32(&reply, (uint32_t)result);
    send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
    free(reply.bytes);
}

// The result and, on success, the block the plug-in made; a block left by a failure is freed.
static void reply_result_and_block(int result, HLOCAL block)
{
    Buffer reply = {0};
    put_u32(&reply, (uint32_t)result);
    put_block(&reply, result == 0 ? block : NULL);
    // put_block() was given null in this case and so has not released the block.
    if (result != 0 && block)
        shared_LocalFree(block);
    send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
    free(reply.bytes);
}

static void serve_load(Reader *reader)
{
    uint32_t size;
    const unsigned char *path = get_bytes(reader, &size);
    WCHAR *wide = windows_path(path, size);
    HMODULE module = LoadLibraryW(wide);
    free(wide);

    Buffer reply = {0};
    uint32_t id = 0;
    // Takes the first free place, so an id may come back after a FREE. The loop does not run when
    // the DLL did not load, and both failures then share the reply below, which has all four
    // fields.
    for (uint32_t i = 0; module && i < MAX_PLUGINS && !id; ++i)
        if (!plugins[i].module)
            id = i + 1;
    if (!id) {
        if (module)
            FreeLibrary(module);
        put_u32(&reply, 0);
        put_u32(&reply, 0);
        put_u32(&reply, 0);
        put_bytes(&reply, NULL, 0);
    } else {
        Plugin *plugin = &plugins[id - 1];
        plugin->module = module;
        // This comes before any export is called, so that the plug-in's blocks in later calls
        // already pass through the functions above.
        redirect_local_memory(module);
        uint32_t mask = 0;
        for (int i = 0; i < ZAF_SPI32_EXPORT_COUNT; ++i) {
            plugin->exports[i] = find_export(module, i);
            if (plugin->exports[i])
                mask |= 1U << i;
        }
        WCHAR name[MAX_PATH + 1];
        DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
        // One UTF-16 unit becomes at most three bytes of UTF-8, so four per unit is enough. The
        // name is sent with its length and needs no terminator.
        char utf8[4 * MAX_PATH + 4];
        int bytes = length ? WideCharToMultiByte(CP_UTF8, 0, name, (int)length, utf8, sizeof utf8,
                                                 NULL, NULL)
                           : 0;
        put_u32(&reply, 1);
        put_u32(&reply, id);
        put_u32(&reply, mask);
        put_bytes(&reply, utf8, bytes > 0 ? (size_t)bytes : 0);
    }
    send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
    free(reply.bytes);
}

static void serve_free(Reader *reader)
{
    Plugin *plugin = plugin_of(get_u32(reader));
    if (plugin) {
        // Windows counts the loads of a DLL. The same file loaded under two ids stays in memory
        // until both are freed.
        FreeLibrary(plugin->module);
        memset(plugin, 0, sizeof *plugin);
    }
    // Here 1 means success and 0 an unknown id, unlike the plug-ins' own results, where 0 is
    // success. The pointer still tells them apart, as only the entry it points to was cleared.
    reply_result(plugin != NULL);
}

static void serve_plugin_info(Plugin *plugin, Reader *reader)
{
    int number = (int)get_u32(reader);
    int length = (int)get_u32(reader);
    // The length is brought into 0 to 65536 and that value goes both to the plug-in and into the
    // reply. The extra byte allocated keeps a terminator after the text.
    if (length < 0)
        length = 0;
    if (length > ZAF_SPI32_LARGEST_INFO_BUFFER)
        length = ZAF_SPI32_LARGEST_INFO_BUFFER;
    char *text = calloc(1, (size_t)length + 1);
    if (!text)
        fail();
    int result = ((SpiGetPluginInfo)plugin->exports[ZAF_SPI32_GETPLUGININFO])(number, text, length);
    Buffer reply = {0};
    put_u32(&reply, (uint32_t)result);
    // The whole buffer crosses, zeros included, not just the text up to its NUL. The host can thus
    // judge the result as if it had made the call itself.
    put_bytes(&reply, text, (size_t)length);
    send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
    free(reply.bytes);
    free(text);
}

static void serve_is_supported(Plugin *plugin, Reader *reader)
{
    uint32_t name_size, data_size;
    const unsigned char *name = get_bytes(reader, &name_size);
    const unsigned char *data = get_bytes(reader, &data_size);
    unsigned char *probe = probe_area();
    memset(probe, 0, ZAF_SPI32_PROBE_SIZE);
    // Shorter data leaves zeros behind it from the memset, and longer data is cut at 2048 bytes.
    memcpy(probe, data, data_size < ZAF_SPI32_PROBE_SIZE ? data_size : ZAF_SPI32_PROBE_SIZE);
    char *file_name = ansi_path(name, name_size);
    // The second argument is a number that carries either a file handle or, as here, the address
    // of the data. The cast loses nothing in a 32-bit process.
    int result = ((SpiIsSupported)plugin->exports[ZAF_SPI32_ISSUPPORTED])(file_name,
                                                                          (DWORD)(uintptr_t)probe);
    free(file_name);
    reply_result(result);
}

static void serve_picture_info(Plugin *plugin, Reader *reader)
{
    Input input;
    input_read(reader, &input);
    SpiPictureInfo info;
    // Fields the plug-in does not fill in cross as zero, and hInfo stays null, which put_block()
    // sends as "no text".
    memset(&info, 0, sizeof info);
    int result = ((SpiGetPictureInfo)plugin->exports[ZAF_SPI32_GETPICTUREINFO])(
        input.buffer, input.length, input.flag, &info);
    input_free(&input);
    Buffer reply = {0};
    put_u32(&reply, (uint32_t)result);
    put_u32(&reply, (uint32_t)info.left);
    put_u32(&reply, (uint32_t)info.top);
    put_u32(&reply, (uint32_t)info.width);
    put_u32(&reply, (uint32_t)info.height);
    put_u32(&reply, info.x_density);
    put_u32(&reply, info.y_density);
    put_u32(&reply, (uint32_t)(int32_t)info.colorDepth);
    put_block(&reply, info.hInfo);
    send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
    free(reply.bytes);
}

// Serves both GetPicture and GetPreview, which take the same arguments; export_index chooses the
// function. The shared base must be set before the call, since it is the plug-in's own allocations
// that use it.
static void serve_picture(Plugin *plugin, Reader *reader, int export_index)
{
    Input input;
    input_read(reader, &input);
    int progress = (int)get_u32(reader);
    uint32_t base_size;
    const unsigned char *base = get_bytes(reader, &base_size);
    if (base_size) {
        // The base is kept in two forms: the Windows one to create files here, and the host's own
        // bytes to name the file in the reply.
        shared_base = windows_path(base, base_size);
        shared_base_utf8 = malloc(base_size);
        if (!shared_base_utf8)
            fail();
        memcpy(shared_base_utf8, base, base_size);
        shared_base_size = base_size;
    }

    HLOCAL info = NULL, bits = NULL;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int result = ((SpiGetPicture)plugin->exports[export_index])(
        input.buffer, input.length, input.flag, &info, &bits, progress ? forward_progress : NULL,
        progress ? 1 : 0);
    QueryPerformanceCounter(&end);
    uint32_t micros = (uint32_t)((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);

    SIZE_T info_size = 0, bits_size = 0;
    // Blocks are looked at only when the result is 0. After a failure both sizes are 0, but
    // whatever the plug-in left behind is still released at the end.
    const void *info_bytes = result == 0 ? block_bytes(info, &info_size) : NULL;
    const void *bits_bytes = result == 0 ? block_bytes(bits, &bits_size) : NULL;
    if (!info_bytes)
        info_size = 0;
    if (!bits_bytes)
        bits_size = 0;

    Buffer reply = {0};
    put_u32(&reply, (uint32_t)result);
    put_u32(&reply, micros);
    put_u32(&reply, (uint32_t)info_size);
    put_u32(&reply, (uint32_t)bits_size);
    // Only bits that really lie in a shared file take the short way. Those below SHARED_MINIMUM,
    // or from a module whose imports were not redirected, go through the pipe.
    SharedBlock *shared = bits_bytes ? shared_of(bits) : NULL;
    if (shared) {
        /* The host maps the file and removes it. */
        char suffix[16];
        int suffix_size = snprintf(suffix, sizeof suffix, "-%u", shared->serial);
        put_u32(&reply, ZAF_SPI32_OUTPUT_FILE);
        put_bytes(&reply, info_bytes, info_size);
        // The path is put together in the reply as one byte string from the base and the suffix:
        // base "/dev/shm/x" and serial 3 give "/dev/shm/x-3", 10 + 2 = 12 bytes.
        put_u32(&reply, shared_base_size + (uint32_t)suffix_size);
        buffer_reserve(&reply, shared_base_size + (size_t)suffix_size);
        memcpy(reply.bytes + reply.size, shared_base_utf8, shared_base_size);
        memcpy(reply.bytes + reply.size + shared_base_size, suffix, (size_t)suffix_size);
        reply.size += shared_base_size + (size_t)suffix_size;
        send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
        // Closed without removal, because the host still has to map the file. Setting bits to null
        // keeps the release below from freeing the block a second time.
        shared_close(shared, 0);
        bits = NULL;
    } else {
        put_u32(&reply, ZAF_SPI32_OUTPUT_PIPE);
        put_bytes(&reply, info_bytes, info_size);
        // This is the length of the last byte string, whose bytes follow as the frame's tail.
        put_u32(&reply, (uint32_t)bits_size);
        /* The bits go out straight from the plug-in's block, without a copy of their own. */
        send_frame(ZAF_SPI32_REPLY, &reply, bits_bytes, bits_size);
    }
    free(reply.bytes);
    /* The host has its answer before the plug-in's data and blocks are given back. */
    input_free(&input);
    // The blocks are released while shared_base is still set, as shared_close() needs it to delete
    // their files. Clearing the base has to stay the last step.
    if (info)
        block_release(info);
    if (bits)
        block_release(bits);
    free(shared_base);
    free(shared_base_utf8);
    shared_base = NULL;
    shared_base_utf8 = NULL;
    shared_base_size = 0;
}

static void serve_archive_info(Plugin *plugin, Reader *reader)
{
    Input input;
    input_read(reader, &input);
    HLOCAL block = NULL;
    int result = ((SpiGetArchiveInfo)plugin->exports[ZAF_SPI32_GETARCHIVEINFO])(
        input.buffer, input.length, input.flag, &block);
    input_free(&input);
    // The list of entries is a block of the plug-in's own, so it can be sent after the input has
    // been given back.
    reply_result_and_block(result, block);
}

static void serve_file_info(Plugin *plugin, Reader *reader)
{
    Input input;
    input_read(reader, &input);
    uint32_t name_size;
    const unsigned char *name = get_bytes(reader, &name_size);
    // The name is that of an entry inside the archive, not a host path. It goes through
    // wide_text() and not windows_path(), so a leading "/" gets no drive and its slashes stay.
    WCHAR *wide = wide_text(name, name_size);
    char *ansi = ansi_text(wide);
    free(wide);
    SpiFileInfo entry;
    memset(&entry, 0, sizeof entry);
    int result = ((SpiGetFileInfo)plugin->exports[ZAF_SPI32_GETFILEINFO])(
        input.buffer, input.length, ansi, input.flag, &entry);
    free(ansi);
    input_free(&input);
    Buffer reply = {0};
    put_u32(&reply, (uint32_t)result);
    // The structure crosses as it lies in memory, so its layout here must be the 196 bytes the
    // protocol promises.
    put_bytes(&reply, &entry, sizeof entry);
    send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
    free(reply.bytes);
}

static void serve_get_file(Plugin *plugin, Reader *reader)
{
    Input input;
    input_read(reader, &input);
    UINT output_flag = get_u32(reader);
    uint32_t folder_size;
    const unsigned char *folder = get_bytes(reader, &folder_size);
    int progress = (int)get_u32(reader);
    // The low eight bits say how the input is given and bits 8 to 10 where the output goes: 0x001
    // and 0x100 make 0x101. Other bits from the host are dropped.
    UINT flag = (input.flag & 0xff) | (output_flag & 0x700);
    HLOCAL block = NULL;
    char *destination = NULL;
    int to_memory = (output_flag & 0x700) == SPI_OUTPUT_MEMORY;
    if (!to_memory)
        destination = ansi_path(folder, folder_size);
    // One parameter has two meanings: for output to memory it is the address of a handle the
    // plug-in fills in, otherwise the folder's path. With a folder, block stays null and the reply
    // says there is none.
    int result = ((SpiGetFile)plugin->exports[ZAF_SPI32_GETFILE])(
        input.buffer, input.length, to_memory ? (LPSTR)&block : destination, flag,
        progress ? forward_progress : NULL, progress ? 1 : 0);
    free(destination);
    input_free(&input);
    reply_result_and_block(result, block);
}

static void serve_configuration(Plugin *plugin, Reader *reader)
{
    int function = (int)get_u32(reader);
    // The dialog has no parent window. The reply goes out only when the plug-in's function
    // returns, and no other request is served until then.
    reply_result(
        ((SpiConfigurationDlg)plugin->exports[ZAF_SPI32_CONFIGURATIONDLG])(NULL, function));
}

// Indexed by request kind. Kinds without an entry read as 0, which is GetPluginInfo, so serve()
// checks the range before it looks here.
static const int export_of_request[] = {
    [ZAF_SPI32_PLUGIN_INFO] = ZAF_SPI32_GETPLUGININFO,
    [ZAF_SPI32_IS_SUPPORTED] = ZAF_SPI32_ISSUPPORTED,
    [ZAF_SPI32_PICTURE_INFO] = ZAF_SPI32_GETPICTUREINFO,
    [ZAF_SPI32_PICTURE] = ZAF_SPI32_GETPICTURE,
    [ZAF_SPI32_PREVIEW] = ZAF_SPI32_GETPREVIEW,
    [ZAF_SPI32_ARCHIVE_INFO] = ZAF_SPI32_GETARCHIVEINFO,
    [ZAF_SPI32_FILE_INFO] = ZAF_SPI32_GETFILEINFO,
    [ZAF_SPI32_GET_FILE] = ZAF_SPI32_GETFILE,
    [ZAF_SPI32_CONFIGURATION] = ZAF_SPI32_CONFIGURATIONDLG,
};

// Sends one request to its handler. LOAD and FREE come first because they do not need a usable
// plug-in; for the others the id is read here, and the handler's reader starts at the field after
// it.
static void serve(uint32_t kind, Reader *reader)
{
    if (kind == ZAF_SPI32_LOAD) {
        serve_load(reader);
        return;
    }
    if (kind == ZAF_SPI32_FREE) {
        serve_free(reader);
        return;
    }
    // A PROGRESS_ANSWER outside a callback also ends up here, since its number lies just above the
    // range.
    if (kind < ZAF_SPI32_PLUGIN_INFO || kind > ZAF_SPI32_CONFIGURATION)
        fail();
    Plugin *plugin = plugin_of(get_u32(reader));
    if (!plugin || !plugin->exports[export_of_request[kind]]) {
        /* The host asks only for what a module has; a reply keeps the two in step anyway. */
        Buffer reply = {0};
        // This reply holds the result alone, without the further fields a handler would add.
        put_u32(&reply, (uint32_t)-1);
        send_frame(ZAF_SPI32_REPLY, &reply, NULL, 0);
        free(reply.bytes);
        return;
    }
    switch (kind) {
    case ZAF_SPI32_PLUGIN_INFO:
        serve_plugin_info(plugin, reader);
        break;
    case ZAF_SPI32_IS_SUPPORTED:
        serve_is_supported(plugin, reader);
        break;
    case ZAF_SPI32_PICTURE_INFO:
        serve_picture_info(plugin, reader);
        break;
    case ZAF_SPI32_PICTURE:
        serve_picture(plugin, reader, ZAF_SPI32_GETPICTURE);
        break;
    case ZAF_SPI32_PREVIEW:
        serve_picture(plugin, reader, ZAF_SPI32_GETPREVIEW);
        break;
    case ZAF_SPI32_ARCHIVE_INFO:
        serve_archive_info(plugin, reader);
        break;
    case ZAF_SPI32_FILE_INFO:
        serve_file_info(plugin, reader);
        break;
    case ZAF_SPI32_GET_FILE:
        serve_get_file(plugin, reader);
        break;
    case ZAF_SPI32_CONFIGURATION:
        serve_configuration(plugin, reader);
        break;
    default:
        fail();
    }
}

/* A fault in a plug-in ends the process at once: no crash dialog, no debugger. */
static LONG WINAPI end_on_fault(EXCEPTION_POINTERS *exception)
{
    (void)exception;
    // Ends the process without running the DLLs' own clean-up code, which could hang or fault
    // again after a crash. The host notices by the closed pipe.
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(void)
{
    // Keeps Windows from showing message boxes, for instance when a DLL needs another that is
    // missing. Nobody might be there to close one, and the host would wait for its answer.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_fault);

    /* The protocol keeps the standard handles for itself; whatever a plug-in prints goes to the
       standard error stream instead. */
    HANDLE process = GetCurrentProcess();
    // The duplicates come first because the _dup2() calls below close the descriptors that hold
    // the original handles.
    if (!DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &protocol_in, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &protocol_out, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return 1;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // Both levels are redirected: the Win32 standard handles here and the C runtime's descriptors
    // below. A stray print on either would otherwise land between frames and put the host out of
    // step.
    SetStdHandle(STD_OUTPUT_HANDLE, error);
    SetStdHandle(STD_INPUT_HANDLE, NULL);
    _dup2(2, 1);
    int null_input = _open("NUL", _O_RDONLY);
    // Code that reads standard input finds its end at once instead of taking bytes of the next
    // request.
    if (null_input >= 0)
        _dup2(null_input, 0);

    // HELLO goes out before any request is read, and the host can check magic and version before
    // it sends one.
    Buffer hello = {0};
    put_u32(&hello, ZAF_SPI32_MAGIC);
    put_u32(&hello, ZAF_SPI32_VERSION);
    put_u32(&hello, GetCurrentProcessId());
    send_frame(ZAF_SPI32_HELLO, &hello, NULL, 0);
    free(hello.bytes);

    // Kept across requests, so its memory grows to the largest one and is then reused. The
    // readers' pointers lead into it and end with the request.
    Buffer request = {0};
    for (;;) {
        uint32_t header[2];
        if (!read_all(header, sizeof header))
            return 0; /* the host has gone */
        // Checked before any memory is reserved, so that a nonsensical size does not turn into a
        // huge allocation.
        if (header[1] > ZAF_SPI32_LARGEST_FRAME)
            fail();
        request.size = 0;
        buffer_reserve(&request, header[1]);
        if (!read_all(request.bytes, header[1]))
            return 0;
        Reader reader = {request.bytes, header[1]};
        serve(header[0], &reader);
    }
}
