/*
 * Helpers that put a request's output in folders. ensureCaseFolder makes the case folder below the
 * result root. clockFileName stamps a name with the local time. appendResultPath adds a test's
 * plug-in folder to a path, or sets "Ret" when the folder is missing or cannot be made.
 */
#include "AutoTestFolders.h"

#include <QFileInfo>
#include <QTime>

#include "AutoTestRequest.h"
#include "host/autotest/OwnFolder.h"

namespace AutoTestFolders {

int ensureCaseFolder(const AutoTestRequest& request, QString& folder)
{
    const QString root = request.state.m_strResultPath;
    // An empty or missing root fails before any folder is made.
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return AUTOTEST_NO_RESULT_ROOT;
    folder = request.caseFolder();
    // The tests write into it: another account must not be able to put it elsewhere.
    if (!OwnFolder::make(folder))
        return AUTOTEST_MKDIR_FAILED;
    return AUTOTEST_OK;
}

QString clockFileName(const QString& pattern)
{
    const QTime now = QTime::currentTime();
    auto twoDigits = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QChar('0')); };
    // At 09:05:07, "/ScreenShot_%1_%2_%3.png" becomes "/ScreenShot_09_05_07.png".
    return pattern.arg(twoDigits(now.hour()), twoDigits(now.minute()), twoDigits(now.second()));
}

void appendResultPath(const AutoTestRequest& request, QString& path, Json::Value& answer)
{
    const AutoTestState& state = request.state;
    const QString* folder = nullptr;
    switch (request.nTestId) {
    case 1002:
    case 6001:
    case 6002:
        folder = &state.m_strRecPath;
        break;
    case 1003:
        folder = &state.m_strCapPath;
        break;
    case 3003:
        folder = &state.m_strDownPath;
        break;
    default:
        // Any other test identifier leaves the path and "Ret" untouched.
        return;
    }
    if (folder->isEmpty()) {
        answer["Ret"] = AUTOTEST_FOLDER_UNKNOWN;
        return;
    }
    if (!QFileInfo(*folder).isDir()) {
        // Made for the next request; this answer names no second folder.
        if (!OwnFolder::make(*folder))
            answer["Ret"] = AUTOTEST_MKDIR_FAILED;
        return;
    }
    // The path is extended only when the folder already exists.
    path += QLatin1Char('?') + *folder;
}

} // namespace AutoTestFolders
