#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>

class QProcess;

// Opens folders in the desktop's file manager ("xdg-open" from the PATH). The openers it
// starts are its children until they end, so that no more than kMaxRunning run at once.
class FolderOpener : public QObject
{
public:
    static constexpr int kMaxRunning = 8;

    using QObject::QObject;

    // The folder that `path` opens: the folder itself, or the one that holds anything else (a
    // file, a pipe, a device); absolute,
    // so that no name can read as an option of the opener.
    static QString folderOf(const QString& path);
    // Starts an opener on `folder`, waiting until `deadline` for one of the running ones to end
    // when kMaxRunning run (not when an earlier wait found none ending and none has ended
    // since); false when none could start.
    bool open(const QString& folder, const QDeadlineTimer& deadline);

private:
    struct Opener {
        QProcess* process;
        QString folder;
    };
    void forget(QProcess* process);

    QList<Opener> m_running;
    bool m_bWaitedInVain = false;
};
