#pragma once

// Letter case as file names and the plug-in interface see it: A to Z match a to z, and every
// other character matches only itself (no Unicode folding, no locale).

#include <string>

#include <QString>

inline char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

inline char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Equal when they differ at most in the case of the letters A to Z.
bool SameIgnoringAsciiCase(const QString &a, const QString &b);

// Turns the letters A to Z of text into a to z.
void LowerAscii(std::string &text);
