#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "tests/support/ScratchBin.h"

// The stand-in chooser put into a scratch bin in place of the real one, and the test's side
// of it: each start shows up as a call, and the test answers it.
class ScriptedChooser
{
public:
    struct Call {
        qint64 pid = 0;
        QStringList arguments;
    };

    bool install(const ScratchBin& bin);
    // The next chooser started, waiting for it; a pid of 0 when none comes.
    Call nextCall();
    // No chooser was started besides those already taken.
    bool noNewCall() const;
    // Makes chooser `pid` print `output` and exit with `exitCode`.
    bool answer(qint64 pid, int exitCode, const QByteArray& output = QByteArray()) const;

    static bool isRunning(qint64 pid);

private:
    QStringList callFiles() const;

    QString m_strFolder;
    QSet<QString> m_taken;
};
