#include "FolderOpener.h"

#include <QFileInfo>
#include <QProcess>

#include "plugin/base/LightWeightLog.h"

bool openExplorer(const QString& path)
{
    const QFileInfo info(path);
    // Absolute, so that no name can read as an option of the opener.
    const QString folder = info.isFile() ? info.absolutePath() : info.absoluteFilePath();
    const bool started = QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
    printPluginLog(QStringLiteral("open folder %1 started:%2").arg(folder).arg(started),
                   "CPluginManage::openExplorer");
    return started;
}
