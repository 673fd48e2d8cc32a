#include "platform/Exceptions.h"

QString FormatMessage(const QString &pattern, std::initializer_list<QString> arguments)
{
    QString result;
    auto next = arguments.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' &&
            next != arguments.end()) {
            result += *next++;
            ++i;
        } else {
            result += pattern[i];
        }
    }
    return result;
}
