#pragma once

// Failures are exceptions derived from Exception, carrying a UTF-8 message meant for the user.

#include <exception>
#include <string>

#include <QString>

class Exception : public std::exception
{
  public:
    explicit Exception(QString message)
        : message_(std::move(message)), utf8_(message_.toStdString())
    {
    }
    const QString &Message() const { return message_; }
    const char *what() const noexcept override { return utf8_.c_str(); }

  private:
    QString message_;
    std::string utf8_;
};

#define ZAF_DECLARE_EXCEPTION(Name, Base)                                                          \
    class Name : public Base                                                                       \
    {                                                                                              \
      public:                                                                                      \
        using Base::Base;                                                                          \
    }

// A silent failure: the default error handler shows nothing for it.
class EAbort : public Exception
{
  public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
    using Exception::Exception;
};

ZAF_DECLARE_EXCEPTION(EConvertError, Exception);
ZAF_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
ZAF_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);
ZAF_DECLARE_EXCEPTION(EFOpenError, Exception);
ZAF_DECLARE_EXCEPTION(EFCreateError, Exception);
ZAF_DECLARE_EXCEPTION(EReadError, Exception);
ZAF_DECLARE_EXCEPTION(EWriteError, Exception);
ZAF_DECLARE_EXCEPTION(EOutOfMemory, Exception);
ZAF_DECLARE_EXCEPTION(EIniFileException, Exception);
ZAF_DECLARE_EXCEPTION(ERegistryException, Exception);
ZAF_DECLARE_EXCEPTION(EPrinter, Exception);
ZAF_DECLARE_EXCEPTION(EListError, Exception);

// Fills each "%s" of a message pattern, in order, with the arguments.
QString FormatMessage(const QString &pattern, std::initializer_list<QString> arguments);
