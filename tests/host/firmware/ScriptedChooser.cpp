/*
 * Replaces the chooser program with files the test controls. install copies standin_browse into
 * the scratch bin as "Browse" and makes the answers folder. Each call shows up as a file in
 * browse_calls, named by its process ID and holding its arguments one per line. The test answers
 * with a file of the same name in browse_answers. m_taken records the calls already taken, so
 * nextCall returns each call once and noNewCall tells whether any untaken call is left.
 */
#include "ScriptedChooser.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "tests/support/ChildProcess.h"

bool ScriptedChooser::install(const ScratchBin& bin)
{
    m_strFolder = bin.path();
    const QString target = bin.filePath(QStringLiteral("Browse"));
    // Removing the file unlinks the hard link, so the copy cannot write through it into build/bin.
    // QFile::copy also refuses an existing target.
    QFile::remove(target); // a hard link into build/bin
    return QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/standin_browse"),
                       target) &&
           QDir().mkpath(m_strFolder + QStringLiteral("/browse_answers"));
}

QStringList ScriptedChooser::callFiles() const
{
    const QStringList files =
        QDir(m_strFolder + QStringLiteral("/browse_calls")).entryList(QDir::Files);
    QStringList calls;
    for (const QString& name : files) {
        // ".tmp" files are still being written and count as calls only once they are renamed.
        if (!name.endsWith(QLatin1String(".tmp")))
            calls << name;
    }
    return calls;
}

ScriptedChooser::Call ScriptedChooser::nextCall()
{
    Call call;
    waitUntil([&] {
        for (const QString& name : callFiles()) {
            if (m_taken.contains(name))
                continue;
            QFile file(m_strFolder + QStringLiteral("/browse_calls/") + name);
            // A call file that cannot be opened is not marked taken, so it is tried again on the
            // next pass.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            m_taken.insert(name);
            // The process ID comes from the file name; a name that is not a number gives 0.
            call.pid = name.toLongLong();
            call.arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            return true;
        }
        return false;
    });
    return call;
}

bool ScriptedChooser::noNewCall() const
{
    const QStringList calls = callFiles();
    return std::all_of(calls.begin(), calls.end(),
                       [this](const QString& name) { return m_taken.contains(name); });
}

bool ScriptedChooser::answer(qint64 pid, int exitCode, const QByteArray& output) const
{
    const QString target = m_strFolder + QStringLiteral("/browse_answers/%1").arg(pid);
    // The answer is written under ".tmp" and then renamed, so the reader never sees half an
    // answer. It holds the exit code on the first line, then the output.
    QFile file(target + QStringLiteral(".tmp"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(exitCode) + '\n' + output);
    file.close();
    // QFile::rename does not replace an existing file, so answering the same process ID twice
    // fails.
    return file.rename(target);
}

bool ScriptedChooser::isRunning(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // A zombie has ended; only its parent has not looked yet.
    const QByteArray text = status.readAll();
    // The state follows the ')' that closes the command name and one space. The search uses the
    // last ')' because the name may itself contain one. For example, "123 (Browse) Z 1" gives "Z".
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}
