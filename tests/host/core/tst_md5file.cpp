/*
 * Checks CSocketManage::fileMd5Hex against the system md5sum tool on files written into one
 * temporary folder that all slots share. The sizes sit around the 64-byte MD5 block and its
 * 56-byte padding edge and around 4096 bytes, and a sparse file reaches past 4 GiB so that 32-bit
 * offsets would show.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "host/core/CSocketManage.h"

namespace {

QString digestOf(const QString& path)
{
    return CSocketManage::fileMd5Hex(path);
}

QString md5sumOf(const QString& path)
{
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), {path});
    md5sum.waitForFinished(-1);
    // md5sum prints the 32 hex digits before the file name. If md5sum fails, the result is empty
    // text and the comparison fails.
    return QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
}

} // namespace

class TestMd5File : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void emptyFileIsTheDigestOfEmptyText()
    {
        const QString path = m_dir.filePath("empty");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(digestOf(path), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    }

    void matchesMd5sum_data()
    {
        QTest::addColumn<qint64>("size");
        for (qint64 size : {1LL, 55LL, 56LL, 63LL, 64LL, 4095LL, 4096LL, 4097LL, 1000003LL})
            QTest::newRow(QByteArray::number(size)) << size;
    }

    void matchesMd5sum()
    {
        QFETCH(qint64, size);
        const QString path = m_dir.filePath("data");
        QFile file(path);
        // The same file name is reused for every row, and Truncate drops the previous row's bytes.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray data(int(size), Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 131 + 7) & 0xff);
        file.write(data);
        file.close();
        QCOMPARE(digestOf(path), md5sumOf(path));
    }

    void sparseFileOverFourGiB()
    {
        const QString path = m_dir.filePath("sparse");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The resize leaves a hole that reads as zeros without using disk space; only the tail is
        // really written.
        QVERIFY(file.resize((qint64(4) << 30) + 1000));
        QVERIFY(file.seek(qint64(4) << 30));
        file.write("tail bytes past four GiB");
        file.close();
        QCOMPARE(digestOf(path), md5sumOf(path));
    }
};

QTEST_GUILESS_MAIN(TestMd5File)
#include "tst_md5file.moc"
