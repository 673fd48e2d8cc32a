#include "platform/AsciiCase.h"

bool SameIgnoringAsciiCase(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (AsciiLower(a.at(i).unicode()) != AsciiLower(b.at(i).unicode()))
            return false;
    return true;
}

void LowerAscii(std::string &text)
{
    for (char &c : text)
        c = AsciiLower(c);
}
