/*
 * Runs outside programs that make fixtures, and inspects the trees they produce. run starts a
 * process with stdout and stderr merged, waits for it and reports whether it exited with 0.
 * makeCramfs uses run to call the test's Python maker. treeOf and treeDifference compare folders,
 * sampleBytes gives repeatable data, and captureOutput redirects the process's own output
 * descriptors around a callback.
 */
#include "FirmwareFixtures.h"

#include <cstdio>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include "tests/support/TestPaths.h"

namespace FirmwareFixtures {

bool run(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // After 120 seconds without an exit, this returns false and leaves output unchanged.
    if (!process.waitForFinished(120000))
        return false;
    const QByteArray text = process.readAll();
    // The output is stored even when the program fails, so callers can look at its error text.
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), text.constData());
        return false;
    }
    return true;
}

bool makeCramfs(const QString& source, const QString& image, const QStringList& options)
{
    const QString maker = TestPaths::fixture(QStringLiteral("firmware/make_cramfs.py"));
    // The maker gets its options before the source and image paths.
    return run(TestPaths::python(), QStringList{maker} << options << source << image);
}

QStringList treeOf(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Paths are made relative to root. Links are listed but not followed, because FollowSymlinks
    // is not set.
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

QString treeDifference(const QString& expected, const QString& actual)
{
    QProcess diff;
    diff.setProcessChannelMode(QProcess::MergedChannels);
    diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), expected, actual});
    if (!diff.waitForFinished(60000))
        return QStringLiteral("diff did not finish");
    // diff's exit status is not checked: empty output means the trees match, and the timeout
    // message counts as a difference.
    return QString::fromLocal8Bit(diff.readAll());
}

QByteArray sampleBytes(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is spread before the multiply-and-add recurrence. Each byte is one of the 16
    // letters 'a' to 'p', taken from the state's bits above 16.
    uint32_t state = uint32_t(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char('a' + (state >> 16) % 16);
    }
    return bytes;
}

} // namespace FirmwareFixtures

QByteArray captureOutput(const std::function<void()>& action)
{
    // Flushing before swapping the descriptors keeps earlier buffered output out of the capture.
    fflush(stdout);
    fflush(stderr);
    FILE* file = tmpfile();
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    // Both streams point at the same temporary file, so their output is interleaved in the order
    // it was written.
    dup2(fileno(file), STDOUT_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    action();
    // Flushing again before restoring puts the output that action buffered into the file rather
    // than on the real streams.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);

    QByteArray content;
    // The file was written through the duplicated descriptors, so it is read back from its start.
    rewind(file);
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;)
        content.append(chunk, int(got));
    fclose(file);
    return content;
}
