#pragma once

// Reading what a PDF page draws, for the printing tests: the page's content streams inflated, and
// the rectangles its images are drawn into.

#include <vector>

#include <QByteArray>
#include <QRect>
#include <QRectF>
#include <QTransform>

namespace testing_support
{

// The page's content streams: every stream of the file that inflates to drawing operators.
inline std::vector<QByteArray> ContentStreams(const QByteArray &pdf)
{
    std::vector<QByteArray> streams;
    qsizetype at = 0;
    while ((at = pdf.indexOf("stream\n", at)) >= 0) {
        const qsizetype begin = at + 7;
        const qsizetype end = pdf.indexOf("endstream", begin);
        if (end < 0)
            break;
        // qUncompress wants the inflated size in front; a generous guess grows as needed.
        QByteArray packed(4, '\0');
        packed[1] = 1;
        qsizetype length = end - begin;
        while (length > 0 && (pdf[begin + length - 1] == '\n' || pdf[begin + length - 1] == '\r'))
            --length;
        packed += pdf.mid(begin, length);
        const QByteArray inflated = qUncompress(packed);
        if (inflated.contains(" cm") && inflated.contains(" Do"))
            streams.push_back(inflated);
        at = end + 9; // past "endstream", which ends in "stream" too
    }
    return streams;
}

// Where the page draws its images, in points from the page's top left corner (one point a
// device pixel at 72 dpi): the content's transformation matrices followed through q, Q and cm
// to each Do of an image.
inline std::vector<QRect> DrawnImages(const QByteArray &pdf, double pageHeight)
{
    std::vector<QRect> drawn;
    for (const QByteArray &content : ContentStreams(pdf)) {
        QTransform ctm;
        std::vector<QTransform> saved;
        std::vector<double> operands;
        for (const QByteArray &token : content.simplified().split(' ')) {
            bool isNumber = false;
            const double value = token.toDouble(&isNumber);
            if (isNumber) {
                operands.push_back(value);
                continue;
            }
            if (token == "q") {
                saved.push_back(ctm);
            } else if (token == "Q" && !saved.empty()) {
                ctm = saved.back();
                saved.pop_back();
            } else if (token == "cm" && operands.size() >= 6) {
                const double *m = operands.data() + operands.size() - 6;
                ctm = QTransform(m[0], m[1], m[2], m[3], m[4], m[5]) * ctm;
            } else if (token == "Do") {
                const QRectF square = ctm.mapRect(QRectF(0, 0, 1, 1));
                drawn.push_back(QRect(
                    QPoint(qRound(square.left()), qRound(pageHeight - square.bottom())),
                    QPoint(qRound(square.right()) - 1, qRound(pageHeight - square.top()) - 1)));
            }
            if (!token.startsWith('/'))
                operands.clear();
        }
    }
    return drawn;
}

} // namespace testing_support
