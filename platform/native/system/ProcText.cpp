/*
 * Parses two kinds of /proc text into numbers: the summary cpu line of /proc/stat, and kB fields
 * of the status and meminfo files.
 */
#include "ProcText.h"

#include <QList>

namespace ProcText {

bool parseCpuLine(const QByteArray& procStat, SystemCpuTimes& times)
{
    const int end = procStat.indexOf('\n');
    const QByteArray line = procStat.left(end < 0 ? procStat.size() : end);
    // simplified collapses the padding, as in 'cpu  10 20', so the split gives one field per
    // number.
    const QList<QByteArray> fields = line.simplified().split(' ');
    // cpu user nice system idle iowait irq softirq [steal ...]
    if (fields.size() < 8 || fields[0] != "cpu")
        return false;
    quint64 values[8] = {};
    // Exactly eight fields (seven numbers) pass, and steal then stays 0.
    for (int i = 1; i < fields.size() && i <= 8; ++i) {
        bool ok = false;
        values[i - 1] = fields[i].toULongLong(&ok);
        if (!ok)
            return false;
    }
    const quint64 user = values[0], nice = values[1], system = values[2], idle = values[3],
                  ioWait = values[4], irq = values[5], softIrq = values[6], steal = values[7];
    times.idle = idle + ioWait;
    times.busy = user + nice + system + irq + softIrq + steal;
    return true;
}

qint64 parseKilobyteField(const QByteArray& text, const QByteArray& name)
{
    const QByteArray key = name + ':';
    // The key must start the text or a line, so 'Free' does not match 'MemFree:'.
    int at = text.startsWith(key) ? 0 : text.indexOf('\n' + key);
    if (at < 0)
        return -1;
    if (text[at] == '\n')
        ++at;
    const int end = text.indexOf('\n', at);
    const QList<QByteArray> fields =
        text.mid(at + key.size(), end < 0 ? -1 : end - at - key.size()).simplified().split(' ');
    bool ok = false;
    const qint64 kilobytes = fields.value(0).toLongLong(&ok);
    if (!ok || kilobytes < 0 || fields.value(1) != "kB")
        return -1;
    // For example, 'VmRSS:   1234 kB' gives 1263616 bytes.
    return kilobytes * 1024;
}

} // namespace ProcText
