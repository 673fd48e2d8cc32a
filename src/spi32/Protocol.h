/*
 * Protocol.h - how the viewer talks to zaf-spi32.exe, its helper that runs 32-bit Windows
 * plug-ins under Wine. Included by the helper (C, mingw-w64) and by the host (C++).
 *
 * The helper reads requests from its standard input and writes answers to its standard output.
 * Every message is a frame: an 8-byte header (kind, payload size; both 32-bit little-endian)
 * followed by the payload. A payload is a sequence of 32-bit little-endian fields and byte
 * strings; a byte string is its 32-bit length followed by that many bytes. Texts are UTF-8 and
 * paths are the host's own (POSIX) paths; the helper turns them into Wine's "Z:\..." form.
 *
 * On start the helper sends one HELLO frame. After that the host sends one request at a time;
 * the helper answers it with one REPLY frame, before which it may send PROGRESS frames, each of
 * which the host answers with one PROGRESS_ANSWER frame. Nothing else is ever written.
 *
 * Payloads (fields in order; "str" is a byte string):
 *   HELLO            magic, version, process id
 *   LOAD             path (str)
 *     REPLY          ok, plug-in id, export mask (bit n = export n below), module path (str)
 *   FREE             id                                        -> REPLY ok
 *   PLUGIN_INFO      id, info number, buffer length            -> REPLY result, buffer (str)
 *   IS_SUPPORTED     id, file name (str), data (str, 2048 bytes) -> REPLY result
 *   PICTURE_INFO     id, input                                 -> REPLY result, left, top,
 *                    width, height, x density, y density, colour depth, has text, text (str)
 *   PICTURE/PREVIEW  id, input, progress wanted, shared base (str, empty: none)
 *     REPLY          result, microseconds in the plug-in, info size, bits size, where, info
 *                    (str), then for OUTPUT_PIPE the bits (str), for OUTPUT_FILE the path (str)
 *                    of a file that holds the bits from offset 0, which the host removes.
 *                    With a shared base ("/dev/shm/zaf-spi32-PID-N"), the plug-in's large
 *                    blocks are files named base-1, base-2, ... that both sides map; the host
 *                    removes any left once the call is over.
 *   ARCHIVE_INFO     id, input                     -> REPLY result, has block, block (str)
 *   FILE_INFO        id, input, name (str)         -> REPLY result, entry (str, 196 bytes)
 *   GET_FILE         id, input, output flag, destination folder (str), progress wanted
 *                                                  -> REPLY result, has block, block (str)
 *   CONFIGURATION    id, function                  -> REPLY result
 *   PROGRESS         done, total                   -> PROGRESS_ANSWER result
 * where "input" is: flag, length, source kind, source (str). Source kind INPUT_BYTES carries
 * the data itself, INPUT_SHARED the path of a file that holds it (the helper maps it), and
 * INPUT_PATH a file name, for the plug-ins' file mode (length is then the offset).
 */
#ifndef ZAF_SPI32_PROTOCOL_H
#define ZAF_SPI32_PROTOCOL_H

#define ZAF_SPI32_MAGIC 0x3233535aU /* "ZS32" */
#define ZAF_SPI32_VERSION 1U

#define ZAF_SPI32_HEADER_SIZE 8U
/* No frame is larger: the host refuses one that says it is. */
#define ZAF_SPI32_LARGEST_FRAME (1024U * 1024U * 1024U)
/* The bytes IsSupported is given. */
#define ZAF_SPI32_PROBE_SIZE 2048U
/* GetPluginInfo's buffer is at most this long. */
#define ZAF_SPI32_LARGEST_INFO_BUFFER 65536
/* An archive entry (SpiFileInfo) as it crosses. */
#define ZAF_SPI32_FILE_INFO_SIZE 196U

enum ZafSpi32Kind {
    ZAF_SPI32_LOAD = 1,
    ZAF_SPI32_FREE = 2,
    ZAF_SPI32_PLUGIN_INFO = 3,
    ZAF_SPI32_IS_SUPPORTED = 4,
    ZAF_SPI32_PICTURE_INFO = 5,
    ZAF_SPI32_PICTURE = 6,
    ZAF_SPI32_PREVIEW = 7,
    ZAF_SPI32_ARCHIVE_INFO = 8,
    ZAF_SPI32_FILE_INFO = 9,
    ZAF_SPI32_GET_FILE = 10,
    ZAF_SPI32_CONFIGURATION = 11,
    ZAF_SPI32_PROGRESS_ANSWER = 12,

    ZAF_SPI32_HELLO = 0x100,
    ZAF_SPI32_REPLY = 0x101,
    ZAF_SPI32_PROGRESS = 0x102
};

enum ZafSpi32Input {
    ZAF_SPI32_INPUT_BYTES = 0,
    ZAF_SPI32_INPUT_SHARED = 1,
    ZAF_SPI32_INPUT_PATH = 2
};

enum ZafSpi32Output { ZAF_SPI32_OUTPUT_PIPE = 0, ZAF_SPI32_OUTPUT_FILE = 1 };

/* The exports, in the order of the export mask's bits. */
enum ZafSpi32Export {
    ZAF_SPI32_GETPLUGININFO = 0,
    ZAF_SPI32_ISSUPPORTED = 1,
    ZAF_SPI32_GETPICTUREINFO = 2,
    ZAF_SPI32_GETPICTURE = 3,
    ZAF_SPI32_GETPREVIEW = 4,
    ZAF_SPI32_GETARCHIVEINFO = 5,
    ZAF_SPI32_GETFILEINFO = 6,
    ZAF_SPI32_GETFILE = 7,
    ZAF_SPI32_CONFIGURATIONDLG = 8,
    ZAF_SPI32_EXPORT_COUNT = 9
};

#endif
