#pragma once

#include <utility>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

// A package while it is written. It is written in a folder of its own beside its place (so a
// rename on the same file system puts it there whole), and while that folder is there a note
// in the customiser's note folder names it: a run killed mid-pack leaves the earlier package
// whole and the draft noted, and the next start removes the draft (LeftoverWork.h). A note
// leads only to a folder of this user's with the name its draft got, never to anything else.
// The place may be a folder that another account writes: once made, the draft is reached
// only through descriptors of its folder and of the place's folder, so whatever is put in
// its place on the way is neither followed, changed nor removed.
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
    // Whether `name` is one that a draft folder gets.
    static bool isDraftName(const QString& name);
    // Removes the draft folder at `folder` that a killed run left, when it is a folder of this
    // user's; false when something stays.
    static bool removeLeftDraft(const QString& folder);

    // A draft of the package `target`; its folder is made at once.
    explicit CPackageDraft(const QString& target);
    // Removes the draft's folder with whatever is left in it, then its note.
    ~CPackageDraft();
    CPackageDraft(const CPackageDraft&) = delete;
    CPackageDraft& operator=(const CPackageDraft&) = delete;

    // False when no folder could be made beside the target.
    bool isValid() const { return m_nFolderFd >= 0; }
    // Where to write the package: inside the draft's folder as made, whatever stands under its
    // name by then.
    QString file() const;
    // Puts the written package in the target's place, with the permissions (but no set-id
    // bits) of a file of this user's that it replaces; a link there is replaced, not followed.
    // False when it cannot.
    bool commit();

private:
    QByteArray m_targetName;
    QString m_strFolder;
    QString m_strNote;
    // The target's folder, and the draft's folder in it as made (`m_folderId`).
    int m_nPlaceFd = -1;
    int m_nFolderFd = -1;
    std::pair<dev_t, ino_t> m_folderId;
};
