#pragma once

// A dialog service for tests: answers are queued in order, every question is recorded.

#include <deque>
#include <optional>
#include <vector>

#include <QString>

#include "platform/Dialogs.h"

class TScriptedDialogs : public TDialogService
{
  public:
    struct Message {
        QString text;
        QString caption;
        unsigned flags = 0;
    };

    // Answers to the next message boxes, in order. Without a queued answer a message box
    // answers IDOK (MB_OK, MB_OKCANCEL) or IDYES (MB_YESNO, MB_YESNOCANCEL).
    void QueueAnswer(int answer) { answers_.push_back(answer); }
    // Answers to the next open dialogs: a path, or empty for a cancel.
    void QueueOpen(const QString &path) { opens_.push_back(path); }
    // Answers to the next save dialogs; nullopt is a cancel.
    void QueueSave(std::optional<TSaveResult> result) { saves_.push_back(std::move(result)); }

    int MessageBox(const QString &text, const QString &caption, unsigned flags) override;
    void ShowMessage(const QString &text) override;
    QString OpenFile(const TOpenRequest &request) override;
    std::optional<TSaveResult> SaveFile(const TSaveRequest &request) override;

    const std::vector<Message> &Messages() const { return messages_; }
    const std::vector<TOpenRequest> &OpenRequests() const { return openRequests_; }
    const std::vector<TSaveRequest> &SaveRequests() const { return saveRequests_; }
    void Clear();

  private:
    std::deque<int> answers_;
    std::deque<QString> opens_;
    std::deque<std::optional<TSaveResult>> saves_;
    std::vector<Message> messages_;
    std::vector<TOpenRequest> openRequests_;
    std::vector<TSaveRequest> saveRequests_;
};

// Installs a fresh TScriptedDialogs for one test's lifetime and restores the Qt service after.
class TScriptedDialogsScope
{
  public:
    TScriptedDialogsScope();
    ~TScriptedDialogsScope();
    TScriptedDialogs &operator*() const { return *dialogs_; }
    TScriptedDialogs *operator->() const { return dialogs_; }

  private:
    TScriptedDialogs *dialogs_;
};
