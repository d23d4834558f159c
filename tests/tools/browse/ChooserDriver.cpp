/*
 * Drives a chooser dialog on a given X display by running xdotool as a child process, one command
 * per call. choose, accept and cancel each first find and focus the dialog's window by its exact
 * title, then send keys. Every step is chained with &&, so the first failing xdotool command stops
 * the sequence and makes the whole call return false. Each xdotool run gets DISPLAY set to the
 * driver's display, and its exit is awaited with the caller's event loop still running.
 */
#include "ChooserDriver.h"

#include <QProcess>
#include <QtDebug>

#include "tests/support/ChildProcess.h"

bool ChooserDriver::xdotool(const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_strDisplay);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    // The event loop goes on meanwhile: the test's own sockets must still send and receive.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; })) {
        // If waitUntil gives up, the process is killed and reaped here so the QProcess is not
        // destroyed while its child is still running.
        process.kill();
        process.waitForFinished();
        qWarning() << "xdotool did not finish:" << arguments;
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // Succeeds only on a normal exit with code 0; output is read after exit, so it holds
    // everything xdotool printed.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ChooserDriver::focusWindow(const QString& title)
{
    QByteArray windows;
    // --sync waits until a window with that title is mapped.
    if (!xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                  QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QLatin1Char('^') + title + QLatin1Char('$')},
                 &windows))
        return false;
    // xdotool prints one window id per line; only the first is used, and empty output means no
    // window was found.
    const QByteArray window = windows.split('\n').value(0).trimmed();
    return !window.isEmpty() && xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                         QString::fromLatin1(window)});
}

bool ChooserDriver::choose(const QString& title, const QString& text)
{
    // ctrl+a followed by BackSpace clears whatever the field already holds, such as a save
    // dialog's proposed name, so that only `text` is submitted.
    return focusWindow(title) &&
           xdotool(
               {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}) &&
           xdotool(
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"), text}) &&
           xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

bool ChooserDriver::accept(const QString& title)
{
    return focusWindow(title) && xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

bool ChooserDriver::cancel(const QString& title)
{
    return focusWindow(title) && xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
}
