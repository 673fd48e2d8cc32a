#include "platform/FileNames.h"

#include <cstring>

namespace
{

constexpr char16_t kEscapeBase = 0xDC00;

// A lone surrogate of the escape range; the same unit after a high surrogate is half of a
// character.
bool isEscapeAt(const QString &text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF &&
           (i == 0 || !text[i - 1].isHighSurrogate());
}

// The length of the well-formed UTF-8 sequence at bytes[i] (no overlong forms, surrogates or
// values past U+10FFFF), or 0.
std::size_t sequenceLength(const unsigned char *bytes, std::size_t size, std::size_t i)
{
    const unsigned char lead = bytes[i];
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

QString FileNameFromBytes(const char *text, std::size_t size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    QString name;
    name.reserve(static_cast<qsizetype>(size));
    std::size_t run = 0; // start of the UTF-8 run not yet added
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = sequenceLength(bytes, size, i);
        if (length > 0) {
            i += length;
            continue;
        }
        name += QString::fromUtf8(text + run, static_cast<qsizetype>(i - run));
        name += QChar(static_cast<char16_t>(kEscapeBase + bytes[i]));
        run = ++i;
    }
    name += QString::fromUtf8(text + run, static_cast<qsizetype>(size - run));
    return name;
}

QString FileNameFromBytes(const char *text)
{
    return FileNameFromBytes(text, std::strlen(text));
}

QByteArray FileNameBytes(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isEscapeAt(name, i))
            continue;
        const char16_t c = name[i].unicode();
        bytes += QStringView(name).mid(run, i - run).toUtf8();
        bytes += static_cast<char>(c - kEscapeBase);
        run = i + 1;
    }
    bytes += QStringView(name).mid(run).toUtf8();
    return bytes;
}

QString DisplayName(const QString &name)
{
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (isEscapeAt(name, i))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}
