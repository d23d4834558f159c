// A local record file chosen by the user: the real Lorimex starts the chooser program beside
// it, here a stand-in that answers as the user would, and plays what it prints.
#include <QtTest>

#include "tests/platform/pictor/MediaFixture.h"
#include "tests/plugin/harness/FakeSentamoLink.h"
#include "tests/support/PageMessages.h"
#include "tests/support/ScratchBin.h"

namespace {

// The next message that `match` accepts, or an empty object.
QJsonObject nextMatching(FakeSentamoLink& link,
                         const std::function<bool(const QJsonObject&)>& match)
{
    for (QByteArray text = link.nextMessage(10000); !text.isEmpty();
         text = link.nextMessage(10000)) {
        const QJsonObject message = jsonObject(text);
        if (match(message))
            return message;
    }
    return {};
}

bool isAnswer(const QJsonObject& message, int msgId)
{
    return message.value("Msg").toInt() == 5 && message.value("MsgID").toInt() == msgId;
}

} // namespace

class TestPlaybackChooser : public QObject
{
    Q_OBJECT

    // Puts a chooser in place of Browse that prints `output` and exits with `exitCode`.
    static bool useChooser(const ScratchBin& bin, const QString& output, int exitCode)
    {
        const QString chooser = bin.filePath("Browse");
        QFile::remove(chooser);
        const QByteArray script = "#!/bin/sh\n[ \"$1 $2\" = \"3 1\" ] || exit 2\nprintf '%s' '" +
                                  output.toUtf8() + "'\nexit " + QByteArray::number(exitCode) +
                                  "\n";
        return bin.writeFile("Browse", script) &&
               QFile::setPermissions(chooser,
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_file = m_folder.filePath("blue.h264");
        QVERIFY(MediaFixture::encodeRaw(m_file, "color=c=blue:size=176x144:rate=25", 10,
                                        MediaFixture::Codec::H264));
    }

    void theChosenFilePlays()
    {
        ScratchBin bin;
        QVERIFY(bin.isValid());
        QVERIFY(useChooser(bin, m_file, 0));
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(1));
        link.send(R"({"MainType":2,"SubType":1,"MsgID":1})");
        link.send(R"({"MainType":5,"SubType":36,"Mode":0,"MsgID":2})");
        QCOMPARE(nextMatching(link, [](const QJsonObject& m) { return isAnswer(m, 2); })
                     .value("Ret")
                     .toInt(),
                 100);
        link.send(R"({"MainType":5,"SubType":33,"MsgID":3})");
        const QJsonObject answer =
            nextMatching(link, [](const QJsonObject& m) { return isAnswer(m, 3); });
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("Path").toString(), m_file);
        QCOMPARE(answer.value("Wnd").toInt(), 0);
        const QJsonObject end = nextMatching(link, [](const QJsonObject& m) {
            return m.value("MainEvent").toInt(-1) == 1 && m.value("SubEvent").toInt(-1) == 2;
        });
        QCOMPARE(end.value("Data").toObject(), (QJsonObject{{"Chn", 0}, {"Wnd", 0}}));
    }

    void aCancelledChoiceIsAnswered()
    {
        ScratchBin bin;
        QVERIFY(bin.isValid());
        QVERIFY(useChooser(bin, QString(), 1));
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(1));
        link.send(R"({"MainType":5,"SubType":33,"MsgID":4})");
        const QJsonObject answer =
            nextMatching(link, [](const QJsonObject& m) { return isAnswer(m, 4); });
        QCOMPARE(answer.value("Ret").toInt(), 1016);
        QVERIFY(!answer.contains("Wnd"));
    }

private:
    QTemporaryDir m_folder;
    QString m_file;
};

QTEST_MAIN(TestPlaybackChooser)
#include "tst_playback_chooser.moc"
