// Stands in for the chooser program in tests of its callers. It records its arguments in
// "browse_calls/<pid>" beside itself, then waits for "browse_answers/<pid>": the exit code on
// the first line, then the bytes to print. It gives up after a minute, like a user who left.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder + "/browse_calls");
    QFile call(folder + "/browse_calls/" + pid + ".tmp");
    if (!call.open(QIODevice::WriteOnly))
        return 3;
    call.write(app.arguments().mid(1).join('\n').toUtf8());
    call.close();
    call.rename(folder + "/browse_calls/" + pid);

    QFile answer(folder + "/browse_answers/" + pid);
    for (int waited = 0; !answer.exists(); waited += 10) {
        if (waited > 60000)
            return 4;
        QThread::msleep(10);
    }
    if (!answer.open(QIODevice::ReadOnly))
        return 3;
    const QByteArray content = answer.readAll();
    const int lineEnd = content.indexOf('\n');
    const QByteArray output = content.mid(lineEnd + 1);
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    return content.left(lineEnd).toInt();
}
