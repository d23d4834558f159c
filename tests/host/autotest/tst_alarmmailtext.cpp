/*
 * Checks three AlarmMailText helpers against hand-written mail bodies. decodeBody pulls the
 * readable text out of a body. storeNameOf turns that text into a file name built from the event
 * and the time. stampOfStoreName takes the time stamp back out of such a name.
 */
#include <QtTest>

#include "host/autotest/mail/AlarmMailText.h"

// What the alarm-mail check reads from a mail body.
class TestAlarmMailText : public QObject
{
    Q_OBJECT

private slots:
    void decodeBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text");
        // The expected text appears only in base64 form in the body, so the first two rows pass
        // only if decodeBody decodes the part rather than copying it.
        const QString encoded =
            QString::fromLatin1(QByteArray("Event: Motion\r\nTime: 1").toBase64());
        QTest::newRow("base64 part up to the boundary")
            << "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n--b--\r\n"
            << "Event: Motion\r\nTime: 1";
        QTest::newRow("base64 part up to a blank line")
            << "Content-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n\r\nrest"
            << "Event: Motion\r\nTime: 1";
        // The leading spaces of "  Event: A" are dropped, and the text ends at the last blank
        // line, before the closing boundary.
        QTest::newRow("plain: between the first and the last blank line")
            << "--b\r\nContent-Type: text/plain\r\n\r\n  Event: A\r\nTime: 2\r\n\r\n--b--"
            << "Event: A\r\nTime: 2";
        // With a single blank line, the first and the last blank line are the same one, so nothing
        // lies between them.
        QTest::newRow("plain with one blank line") << "head\r\n\r\nEvent: A"
                                                   << "";
        QTest::newRow("nothing") << ""
                                 << "";
    }

    void decodeBody()
    {
        QFETCH(QString, body);
        QFETCH(QString, text);
        QCOMPARE(AlarmMailText::decodeBody(body), text);
    }

    void storeNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        // The event is read after its colon up to the end of its line. The time keeps only its
        // digits: "2024-01-02 03:04:05" becomes "20240102030405", and ".txt" is appended.
        QTest::newRow("event and time")
            << "Alarm Event: Motion Detect\r\nAlarm Time: 2024-01-02 03:04:05\r\nIP: 1"
            << "Motion Detect20240102030405.txt";
        // "Video Loss: ch1" stops at its second colon, so only "Video Loss" is used.
        QTest::newRow("event up to the next colon")
            << "Event: Video Loss: ch1\r\nTime:20240102030405"
            << "Video Loss20240102030405.txt";
        // With no time line, the name is the event alone plus ".txt".
        QTest::newRow("one line") << "Event: Motion"
                                  << "Motion.txt";
        // A slash or backslash in either field gives an empty name, so no name can reach a path
        // outside the store.
        QTest::newRow("slash in the event") << "Event: ../../etc/cron.d/x\r\nTime: 2024"
                                            << "";
        QTest::newRow("backslash in the event") << "Event: ..\\x\r\nTime: 2024"
                                                << "";
        QTest::newRow("slash in the time") << "Event: A\r\nTime: 2024/01/02"
                                           << "";
    }

    void storeNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(AlarmMailText::storeNameOf(text), name);
    }

    void stampOfStoreName()
    {
        // The stamp is the 14 digits right before ".txt"; the event text in front of them is
        // dropped.
        QCOMPARE(AlarmMailText::stampOfStoreName("Motion Detect20240102030405.txt"),
                 QStringLiteral("20240102030405"));
    }
};

QTEST_GUILESS_MAIN(TestAlarmMailText)
#include "tst_alarmmailtext.moc"
