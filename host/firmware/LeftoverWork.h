#pragma once

#include <atomic>

#include <QString>
#include <QStringList>

// Work folders that a run leaves behind. A stop does not wait for a large tree to go: it sets
// each session's folders aside, renaming them within their own folder to a name that no
// unpack makes (work folders end in "_<session id>", folders set aside in ".leftover"). So a
// folder is either whole work under its own name or aside, never half-removed work. The next
// start sets aside what a killed or crashed run left under the work folders' own names, and
// removes all of it while new work goes on beside it.

// Sets one session's unpack folder and produce folder (of the same name) aside, the unpack
// folder first: the next start finds a produce folder through the unpack folder of its name,
// set aside or not. A folder that cannot be renamed stays, and the next start takes it.
void setWorkAside(const QString& unzipFolder, const QString& produceFolder);

// Sets aside at once what earlier runs left below `applicationFolder`: every folder of
// "UnZip", with the folder of the same name in "Produce"; notes of packages being written
// (PackageDraft.h) lead to their drafts. Gives the paths to remove, in the order to remove
// them: a produce folder before its unpack folder, a draft before its note. Only the one
// customiser at work in the folder may call it.
QStringList setLeftoversAside(const QString& applicationFolder);

// Removes `paths` in order. When `stop` turns true it ends at the next entry, leaving the rest
// aside for the next start (false).
bool removeLeftovers(const QStringList& paths, const std::atomic<bool>& stop);
