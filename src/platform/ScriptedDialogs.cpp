#include "platform/ScriptedDialogs.h"

#include "platform/Application.h"

int TScriptedDialogs::MessageBox(const QString &text, const QString &caption, unsigned flags)
{
    messages_.push_back({text, caption, flags});
    if (!answers_.empty()) {
        int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    unsigned type = flags & MB_TYPEMASK;
    if (type == MB_YESNO || type == MB_YESNOCANCEL)
        return IDYES;
    return IDOK;
}

void TScriptedDialogs::ShowMessage(const QString &text)
{
    MessageBox(text, Application ? Application->Title : QString(), MB_OK);
}

QString TScriptedDialogs::OpenFile(const TOpenRequest &request)
{
    openRequests_.push_back(request);
    if (opens_.empty())
        return QString();
    QString path = opens_.front();
    opens_.pop_front();
    return path;
}

std::optional<TSaveResult> TScriptedDialogs::SaveFile(const TSaveRequest &request)
{
    saveRequests_.push_back(request);
    if (saves_.empty())
        return std::nullopt;
    if (!saves_.front()) {
        saves_.pop_front();
        return std::nullopt;
    }
    TSaveResult result = std::move(*saves_.front());
    saves_.pop_front();
    return result;
}

void TScriptedDialogs::Clear()
{
    messages_.clear();
    openRequests_.clear();
    saveRequests_.clear();
}

TScriptedDialogsScope::TScriptedDialogsScope()
{
    auto dialogs = std::make_unique<TScriptedDialogs>();
    dialogs_ = dialogs.get();
    SetDialogService(std::move(dialogs));
}

TScriptedDialogsScope::~TScriptedDialogsScope()
{
    SetDialogService(nullptr);
}
