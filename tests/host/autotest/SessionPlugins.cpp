#include "SessionPlugins.h"

#include <QFile>

int sessionPluginCount(qint64 sentamoPid)
{
    // Sentamo starts its plug-ins on its main thread, whose id is the process id.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(sentamoPid));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray ids = children.readAll().simplified();
    return ids.isEmpty() ? 0 : ids.count(' ') + 1;
}
