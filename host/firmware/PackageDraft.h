#pragma once

#include <QString>

// A package while it is written. It is written in a folder of its own beside its place (so a
// rename on the same file system puts it there whole), and while that folder is there a note
// in the customiser's note folder names it: a run killed mid-pack leaves the earlier package
// whole and the draft noted, and the next start removes the draft (LeftoverWork.h). A note
// leads only to a folder of this user's with the name its draft got, never to anything else.
class CPackageDraft
{
public:
    // From now on drafts are noted in `folder` (the customiser's, which it claimed for this
    // process); without one they are not noted.
    static void setNoteFolder(const QString& folder);
    static bool isNoteName(const QString& name);
    // The draft folder that the note at `notePath` names, when it is still there as a folder
    // of this user's with its draft's name; otherwise empty text.
    static QString draftOfNote(const QString& notePath);

    // A draft of the package `target`; its folder is made at once.
    explicit CPackageDraft(const QString& target);
    // Removes the draft's folder with whatever is left in it, then its note.
    ~CPackageDraft();
    CPackageDraft(const CPackageDraft&) = delete;
    CPackageDraft& operator=(const CPackageDraft&) = delete;

    // False when no folder could be made beside the target.
    bool isValid() const { return !m_strFolder.isEmpty(); }
    // Where to write the package.
    QString file() const { return m_strFolder + QStringLiteral("/package.zip"); }
    // Puts the written package in the target's place, with the permissions of a file it
    // replaces. False when it cannot.
    bool commit();

private:
    QString m_strTarget;
    QString m_strFolder;
    QString m_strNote;
};
