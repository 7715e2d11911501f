/*
 * Implements the engine's undo stack and its three edit commands. The stack keeps a modified flag
 * of its own: push and redo set it, clear resets it, and undo resets it only when the stack's
 * index returns to 0. Each command stores its target, an old and a new copy and optional flag
 * pointers; redo writes the new copy and undo the old one through a private apply, which also
 * zeroes the flags.
 */
#include "KRMundo.h"

#include <QDebug>

KRMundo::KRMundo() : QUndoStack(nullptr)
{ }

void KRMundo::push(QUndoCommand* cmd)
{
    // The text is read before the push because QUndoStack::push takes ownership of the command and
    // may delete it, for example when it merges into the previous one.
    const QString text = cmd ? cmd->text() : QString();
    QUndoStack::push(cmd);
    modified = 1;
    qDebug().noquote() << QString("push -> [%1] / undo count [%2]").arg(text).arg(count());
}

void KRMundo::clear()
{
    QUndoStack::clear();
    modified = 0;
    qDebug().noquote() << QString("clear -> undo index [%1] / undo count [%2]").arg(index()).arg(count());
}

void KRMundo::undo()
{
    QUndoStack::undo();
    // Only an undo that reaches index 0, where no command is applied any more, counts as
    // unmodified; undoing from index 3 to 2 keeps the flag set.
    if (index() == 0)
        modified = 0;
    qDebug().noquote() << QString("undo -> undo index [%1] / undo count [%2]").arg(index()).arg(count());
}

void KRMundo::redo()
{
    QUndoStack::redo();
    // Set unconditionally, even when QUndoStack::redo had nothing left to redo.
    modified = 1;
    qDebug().noquote() << QString("redo -> undo index [%1] / undo count [%2]").arg(index()).arg(count());
}

// ---------------------------------------------------------------- SetAllInfoCommand

SetAllInfoCommand::SetAllInfoCommand(ProjectInfo* target_, const QString& text, const ProjectInfo& source,
                                     const SecWavFlags& flags_, QUndoCommand* parent)
    : QUndoCommand(parent), target(target_)
{
    setText(text);
    // With a null target the copies stay default and the flags null, and apply returns at once, so
    // undo and redo do nothing.
    if (target) {
        oldInfo.assign(*target);
        newInfo.assign(source);
        flags = flags_;
    }
}

SetAllInfoCommand::~SetAllInfoCommand() = default;

void SetAllInfoCommand::apply(const ProjectInfo& info)
{
    if (!target)
        return;
    if (target->assign(info) != 0)
        return;
    for (uint8_t* f : flags)
        if (f)
            *f = 0;
}

void SetAllInfoCommand::redo()
{
    apply(newInfo);
}
void SetAllInfoCommand::undo()
{
    apply(oldInfo);
}

// ---------------------------------------------------------------- SetComnInfoCommand

SetComnInfoCommand::SetComnInfoCommand(ProjectInfo* target_, const QString& text, const CommonInfo& info,
                                       const SecWavFlags& flags_, QUndoCommand* parent)
    : QUndoCommand(parent), target(target_)
{
    setText(text);
    if (target) {
        CommonInfo* cur = nullptr;
        target->getCommonInfo(&cur);
        if (cur)
            oldComn = *cur;
        newComn = info;
        flags = flags_;
    }
}

SetComnInfoCommand::~SetComnInfoCommand() = default;

void SetComnInfoCommand::apply(const CommonInfo& info)
{
    if (!target)
        return;
    target->setCommonInfo(info);
    // The stored old and new copies are compared, not the current and the applied value, so undo
    // and redo decide alike: a volume change alone leaves the flags, while a tempo change from 120
    // to 121 clears them both ways.
    if (oldComn.tempo == newComn.tempo && oldComn.beatsPerBar == newComn.beatsPerBar &&
        oldComn.beatUnit == newComn.beatUnit)
        return;
    for (uint8_t* f : flags)
        if (f)
            *f = 0;
}

void SetComnInfoCommand::redo()
{
    apply(newComn);
}

void SetComnInfoCommand::undo()
{
    apply(oldComn);
}

// ---------------------------------------------------------------- SetSecInfoCommand

SetSecInfoCommand::SetSecInfoCommand(ProjectInfo* target_, const QString& text, uint8_t index_,
                                     const SectionRecord& rec, uint8_t* flag_, QUndoCommand* parent)
    : QUndoCommand(parent), target(target_)
{
    setText(text);
    SectionRecord* cur = nullptr;
    // With a bad index the command stays inert: its undo and redo must not
    // write a cleared record into some valid slot.
    if (target && index_ < krm::kSectionCount && target->getSection(index_, &cur) == 0 && cur) {
        oldSec = *cur;
        index = index_;
        newSec = rec;
        flag = flag_;
    }
}

SetSecInfoCommand::~SetSecInfoCommand() = default;

void SetSecInfoCommand::apply(const SectionRecord& rec)
{
    if (!target || index >= krm::kSectionCount)
        return;
    target->setSectionInfo(index, rec);
    if (flag)
        *flag = 0;
}

void SetSecInfoCommand::redo()
{
    apply(newSec);
}
void SetSecInfoCommand::undo()
{
    apply(oldSec);
}
