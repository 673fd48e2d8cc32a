#pragma once

// File names are bytes, the program's texts are Unicode. A name's bytes that form UTF-8 become
// their characters; every other byte b (0x80 … 0xFF) becomes the lone surrogate U+DC00 + b,
// which no UTF-8 text holds, so the bytes come back unchanged when the name is used as a path,
// and the name is shown with a replacement character in that place.

#include <cstddef>

#include <QByteArray>
#include <QString>

QString FileNameFromBytes(const char *bytes, std::size_t size);
QString FileNameFromBytes(const char *bytes); // a C string
QByteArray FileNameBytes(const QString &name);
// The name as it is shown: each byte that was not UTF-8 as U+FFFD.
QString DisplayName(const QString &name);
