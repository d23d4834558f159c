#include "CLogWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QSettings>

#include "common/LogLine.h"
#include "common/LogMask.h"

namespace {

const char* const kFolders[] = {"/Plugin", "/Tamo", "/Diy", "/Auto"};

// A line the disk cannot take whole is taken back: a full disk drops lines, and never leaves
// one cut short for the next line, or the next start, to be glued to.
void appendWholeLine(QFile& file, const QByteArray& line)
{
    const qint64 before = file.size();
    if (file.write(line) != line.size())
        file.resize(before);
}

} // namespace

CLogWriter* CLogWriter::getInstance()
{
    static CLogWriter* instance =
        new CLogWriter(QCoreApplication::applicationDirPath() + QStringLiteral("/ClientCfg.ini"));
    return instance;
}

CLogWriter::CLogWriter(const QString& settingsFile, Clock clock) : m_clock(std::move(clock))
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    m_bPrint = settings.value(QStringLiteral("Enable/PrintLogEn"), 1).toBool();
}

QString CLogWriter::folderName(int folder)
{
    if (folder < LOG_FOLDER_PLUGIN || folder > LOG_FOLDER_AUTO)
        return {};
    return QString::fromLatin1(kFolders[folder]);
}

void CLogWriter::setLogRoot(const QString& root, int purgeMode)
{
    m_strLogRoot = root;
    for (const char* folder : kFolders)
        QDir().mkpath(root + QLatin1String(folder));

    const QDate today = m_clock().date();
    QDate cutOff;
    if (purgeMode == LOG_PURGE_WEEK)
        cutOff = today.addDays(-7);
    else if (purgeMode == LOG_PURGE_MONTH)
        cutOff = today.addMonths(-1); // clamps to the month's last day
    else
        return;
    purgeOldDays(cutOff.toString(QStringLiteral("yyyyMMdd")));
}

void CLogWriter::purgeOldDays(const QString& cutOffDay) const
{
    const QByteArray cutOff = cutOffDay.toLocal8Bit();
    for (const char* folder : kFolders) {
        QDir dir(m_strLogRoot + QLatin1String(folder));
        const QStringList files = dir.entryList(QDir::Files);
        for (const QString& name : files) {
            const int at = name.indexOf(QLatin1String(".log"));
            if (at <= 0)
                continue;
            // Byte-wise comparison: names that do not start with a date never sort below it.
            if (name.left(at).toLocal8Bit() < cutOff)
                dir.remove(name);
        }
    }
}

int CLogWriter::writeLog(const QString& msg, const QString& func, int level, int folder)
{
    const QString folderPath = m_strLogRoot + folderName(folder);
    QDir().mkdir(folderPath);

    const QDateTime now = m_clock();
    const QString line = formatLogLine(
        level, func, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss zzz")), maskSecrets(msg));

    QMutexLocker lock(&m_mutex);
    const QString today = now.toString(QStringLiteral("yyyyMMdd"));
    if (today != m_strDay) {
        m_file.close();
        m_strDay = today;
    }
    const QString fileName = folderPath + QLatin1Char('/') + m_strDay + QStringLiteral(".log");
    if (!m_file.isOpen() || m_file.fileName() != fileName) {
        m_file.close();
        m_file.setFileName(fileName);
        // Unbuffered: each line reaches the file, or fails, within this call.
        m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text |
                    QIODevice::Unbuffered);
    }
    if (m_bPrint && m_file.isOpen())
        appendWholeLine(m_file, line.toLocal8Bit());
    m_file.flush();
    writeDebugLine(line);
    return 0;
}
