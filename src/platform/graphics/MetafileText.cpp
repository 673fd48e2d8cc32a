// Text of metafile records: byte strings in a font's charset turned into Unicode, and drawing them
// at a reference point with the selected font, colour, alignment and background.

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <iconv.h>

#include <QFontMetricsF>

#include "platform/graphics/MetafileCanvas.h"

namespace gdi
{

namespace
{

constexpr int SYMBOL_CHARSET = 2;

// The Symbol font's layout from 0x20, as Unicode.
constexpr char16_t SymbolTable[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
    0x002C, 0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7,
    0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
    0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x0020,
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x20AC, 0x03D2, 0x2032, 0x2264,
    0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9,
    0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
    0x23A7, 0x23A8, 0x23A9, 0x23AA, 0x0020, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F,
    0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0x0020,
};

const char *codePage(int charset)
{
    switch (charset) {
    case 77:
        return "MACINTOSH";
    case 128:
        return "CP932";
    case 129:
        return "CP949";
    case 130:
        return "JOHAB";
    case 134:
        return "CP936";
    case 136:
        return "CP950";
    case 161:
        return "CP1253";
    case 162:
        return "CP1254";
    case 163:
        return "CP1258";
    case 177:
        return "CP1255";
    case 178:
        return "CP1256";
    case 186:
        return "CP1257";
    case 204:
        return "CP1251";
    case 222:
        return "CP874";
    case 238:
        return "CP1250";
    case 255:
        return "CP437";
    default:
        return "CP1252";
    }
}

bool doubleByte(int charset)
{
    return charset == 128 || charset == 129 || charset == 130 || charset == 134 || charset == 136;
}

bool leadByte(int charset, std::uint8_t byte)
{
    if (charset == 128)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return byte >= 0x81 && byte <= 0xFE;
}

// Converts one character's bytes; an unconvertible one becomes U+FFFD.
QString convert(iconv_t converter, const std::uint8_t *bytes, std::size_t count)
{
    char input[2] = {0, 0};
    std::memcpy(input, bytes, std::min<std::size_t>(count, 2));
    char output[16];
    char *in = input;
    char *out = output;
    std::size_t inLeft = std::min<std::size_t>(count, 2);
    std::size_t outLeft = sizeof output;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) ||
        out == output)
        return QString(QChar(0xFFFD));
    return QString::fromUtf8(output, out - output);
}

class Converters
{
  public:
    ~Converters()
    {
        for (auto &entry : open_)
            if (entry.second != reinterpret_cast<iconv_t>(-1))
                iconv_close(entry.second);
    }
    iconv_t get(const char *name)
    {
        auto found = open_.find(name);
        if (found == open_.end())
            found = open_.emplace(name, iconv_open("UTF-8", name)).first;
        return found->second;
    }

  private:
    std::map<std::string, iconv_t> open_;
};

// The average character width as TrueType's OS/2 table once defined it: lowercase letters and
// the space weighted by their frequency in English text. Windows fonts state their width that way,
// and Qt's own average falls back to the width of "x", which is wider.
double averageCharWidth(const QFontMetricsF &metrics)
{
    static const int weights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6,  35, 20, 56,
                                    56, 17, 4,  49, 56,  71, 31, 10, 18, 3, 18, 2,  166};
    double sum = 0;
    for (int i = 0; i < 26; ++i)
        sum += weights[i] * metrics.horizontalAdvance(QChar('a' + i));
    sum += weights[26] * metrics.horizontalAdvance(QChar(' '));
    return sum / 1000;
}

} // namespace

QString Canvas::DecodeBytes(const std::uint8_t *bytes, std::size_t count, int charset,
                            std::vector<int> *byteToChar)
{
    static std::mutex mutex;
    static Converters converters;
    std::lock_guard lock(mutex);

    QString text;
    if (byteToChar)
        byteToChar->assign(count, -1);
    iconv_t converter = charset == SYMBOL_CHARSET ? nullptr : converters.get(codePage(charset));
    for (std::size_t i = 0; i < count;) {
        if (byteToChar)
            (*byteToChar)[i] = static_cast<int>(text.size());
        const std::uint8_t byte = bytes[i];
        std::size_t length =
            doubleByte(charset) && leadByte(charset, byte) && i + 1 < count ? 2 : 1;
        if (charset == SYMBOL_CHARSET) {
            text += QChar(byte >= 0x20 ? SymbolTable[byte - 0x20] : char16_t(byte));
        } else if (byte < 0x80 && charset != 255 && charset != 77) {
            text += QChar(byte);
        } else if (converter != reinterpret_cast<iconv_t>(-1)) {
            text += convert(converter, bytes + i, length);
        } else {
            text += QChar(byte);
        }
        i += length;
    }
    return text;
}

QFont Canvas::makeFont(double &emPixels) const
{
    const Font &f = state_.font;
    const double scale = std::hypot(transform_.m21(), transform_.m22());
    double em = f.height == 0 ? 12 * scale : std::abs(f.height) * scale;
    QFont font(f.face.isEmpty() ? QStringLiteral("Sans Serif") : f.face);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::min(em, 20000.0)))));
    if (f.height > 0) {
        // A positive height is the character cell: ascent and descent together.
        const QFontMetricsF metrics(font);
        const double cell = metrics.ascent() + metrics.descent();
        if (cell > 0)
            em = em * font.pixelSize() / cell;
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::min(em, 20000.0)))));
    }
    font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight == 0 ? 400 : f.weight, 1, 1000)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    font.setStyleStrategy(QFont::PreferAntialias);
    if (f.width != 0) {
        // The average character width the font asks for, as a stretch of the face.
        const double wanted = std::abs(f.width) * std::hypot(transform_.m11(), transform_.m12());
        const double average = averageCharWidth(QFontMetricsF(font));
        if (average > 0 && std::isfinite(wanted))
            font.setStretch(static_cast<int>(std::clamp(100 * wanted / average, 1.0, 4000.0)));
    }
    emPixels = em;
    return font;
}

void Canvas::TextOut(QPointF reference, const TextRun &run, std::uint32_t options,
                     const QRectF *rect)
{
    if (state_.textAlign & TA_UPDATECP)
        reference = state_.current;
    applyClip();
    if (rect && (options & ETO_OPAQUE))
        painter_.fillPath(outputRect(*rect), state_.bkColor);
    if (rect && (options & ETO_CLIPPED)) {
        painter_.save();
        painter_.setClipPath(outputRect(*rect), Qt::IntersectClip);
    }

    double em = 0;
    const QFont font = makeFont(em);
    // Letters many times the size of the whole picture show nothing but cost dearly to draw.
    const QRectF area = baseClip_.boundingRect();
    const double largest = 4 * std::max(area.width(), area.height()) + 64;
    const bool drawable = !run.text.isEmpty() && em >= 0.5 && em <= std::min(largest, 20000.0);
    if (drawable) {
        const QFontMetricsF metrics(font);
        const double scaleX = std::hypot(transform_.m11(), transform_.m12());
        std::vector<double> offsets; // from the reference point, output units, one per QChar
        double width = 0;
        const bool spaced = !run.advances.empty() || state_.charExtra != 0;
        for (qsizetype i = 0; i < run.text.size(); ++i) {
            offsets.push_back(width);
            if (!run.advances.empty()) {
                width += (static_cast<std::size_t>(i) < run.advances.size()
                              ? run.advances[static_cast<std::size_t>(i)]
                              : 0) *
                         scaleX;
            } else if (spaced) {
                if (!run.text[i].isLowSurrogate())
                    width += metrics.horizontalAdvance(run.text[i]) + state_.charExtra * scaleX;
            }
        }
        if (!spaced)
            width = metrics.horizontalAdvance(run.text);

        double x = 0;
        switch (state_.textAlign & TA_CENTER) {
        case TA_CENTER:
            x = -width / 2;
            break;
        case TA_RIGHT:
            x = -width;
            break;
        default:
            break;
        }
        double baseline = metrics.ascent();
        switch (state_.textAlign & TA_BASELINE) {
        case TA_BASELINE:
            baseline = 0;
            break;
        case TA_BOTTOM:
            baseline = -metrics.descent();
            break;
        default:
            break;
        }

        const QPointF origin = transform_.map(reference);
        QTransform placement;
        placement.translate(origin.x(), origin.y());
        placement.rotate(-static_cast<double>(state_.font.escapement) / 10.0);
        painter_.setTransform(placement);
        if (state_.bkMode == OPAQUE && !(rect && (options & ETO_OPAQUE)))
            painter_.fillRect(QRectF(x, baseline - metrics.ascent(), width, metrics.height()),
                              state_.bkColor);
        painter_.setFont(font);
        painter_.setPen(state_.textColor);
        if (!spaced) {
            painter_.drawText(QPointF(x, baseline), run.text);
        } else {
            for (qsizetype i = 0; i < run.text.size(); ++i) {
                if (run.text[i].isLowSurrogate())
                    continue;
                const qsizetype length =
                    run.text[i].isHighSurrogate() && i + 1 < run.text.size() ? 2 : 1;
                painter_.drawText(QPointF(x + offsets[static_cast<std::size_t>(i)], baseline),
                                  run.text.mid(i, length));
            }
        }
        painter_.setTransform(QTransform());
        if (state_.textAlign & TA_UPDATECP) {
            const double logicalWidth = scaleX > 0 ? width / scaleX : 0;
            state_.current = reference + QPointF(logicalWidth, 0);
        }
    }
    if (rect && (options & ETO_CLIPPED))
        painter_.restore();
}

} // namespace gdi
