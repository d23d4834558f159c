/*
 * Runs the standin_browser program and speaks its line protocol. start passes the title and eight
 * geometry numbers and parses the window ids that the program reports, and each command writes one
 * line and checks the first word that comes back.
 */
#include "StandinBrowser.h"

#include <QCoreApplication>
#include <QDir>

bool StandinBrowser::start(const QString& title, const QRect& frame, const QRect& page)
{
    // Built beside the test programs.
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath("standin_browser");
    QStringList arguments{title};
    // Frame first, then page, each as x, y, width, height.
    for (const QRect& rect : {frame, page}) {
        arguments << QString::number(rect.x()) << QString::number(rect.y())
                  << QString::number(rect.width()) << QString::number(rect.height());
    }
    if (!m_process.start(program, arguments))
        return false;
    // The rest of the line is "<id> PAGE <id>", so exactly three words are expected, e.g.
    // "0x200001 PAGE 0x200002".
    const QStringList ids = m_process.waitForLine(QStringLiteral("WINDOW ")).split(' ');
    if (ids.size() != 3)
        return false;
    // Base 16 accepts the "0x" prefix; a zero id, which a failed parse also gives, makes start
    // fail.
    m_window = ids[0].toULongLong(nullptr, 16);
    m_page = ids[2].toULongLong(nullptr, 16);
    return m_window != 0 && m_page != 0;
}

bool StandinBrowser::command(const QString& line)
{
    m_process.process().write(line.toUtf8() + '\n');
    // Compares the answer after "OK " with the command's first word, e.g. "move 10 20" expects
    // "move"; an answer to another command, or none in time, gives false.
    return m_process.waitForLine(QStringLiteral("OK ")) == line.section(' ', 0, 0);
}

bool StandinBrowser::move(int x, int y)
{
    return command(QStringLiteral("move %1 %2").arg(x).arg(y));
}

bool StandinBrowser::setTitle(const QString& title)
{
    return command(QStringLiteral("title ") + title);
}

bool StandinBrowser::minimise()
{
    return command(QStringLiteral("minimise"));
}

bool StandinBrowser::restore()
{
    return command(QStringLiteral("restore"));
}

bool StandinBrowser::raise()
{
    return command(QStringLiteral("raise"));
}
