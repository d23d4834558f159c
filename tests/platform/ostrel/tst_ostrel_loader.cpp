// Binding the device library at run time, as the plug-in does.
#include <QtTest>

#include <thread>

#include "platform/ostrel/OstrelLoader.h"
#include "tests/support/ScratchBin.h"

class TestOstrelLoader : public QObject
{
    Q_OBJECT

private slots:
    void withoutTheLibraryEveryCallFails()
    {
        // Nothing named libostrel.so lies beside this test program or on its search path.
        OstrelLoader& ostrel = OstrelLoader::instance();
        QVERIFY(!ostrel.isLoaded());
        QVERIFY(!ostrel.error().empty());
        QCOMPARE(ostrel.OSTREL_Init(nullptr, nullptr), 0);
        OSTREL_DEVICE_INFO info;
        int error = 0;
        QCOMPARE(ostrel.OSTREL_Login("127.0.0.1", 1, "a", "b", &info, &error, 0), 0);
        QCOMPARE(ostrel.OSTREL_GetLastError(), int(OSTREL_ERR_LIBRARY_MISSING));
        // Calls whose success includes 0 fail with a negative value instead.
        QCOMPARE(ostrel.OSTREL_SetDevConfig(1, 52, -1, "x", 1, 100),
                 int(OSTREL_ERR_LIBRARY_MISSING));
        QVERIFY(ostrel.OSTREL_GetUpgradeState(1) < 0);
        QVERIFY(ostrel.OSTREL_GetAbilityByPath(1, "a/b", 100) < 0);
    }

    void aLibraryWithoutTheEntriesIsNotTaken()
    {
        OstrelLoader& ostrel = OstrelLoader::instance();
        QVERIFY(!ostrel.load("libz.so.1"));
        QVERIFY(QString::fromStdString(ostrel.error()).contains("lacks OSTREL_"));
        QVERIFY(!ostrel.isLoaded());
    }

    void theLibraryIsBoundFromItsFile()
    {
        ScratchBin bin;
        QVERIFY(bin.isValid());
        OstrelLoader& ostrel = OstrelLoader::instance();
        QVERIFY2(ostrel.load(QFile::encodeName(bin.filePath("x64/libostrel.so")).toStdString()),
                 ostrel.error().c_str());
        QVERIFY(ostrel.isLoaded());
        QCOMPARE(ostrel.OSTREL_Init(nullptr, nullptr), 1);
        QCOMPARE(ostrel.OSTREL_RealPlay(77, 0, 0), 0);
        QCOMPARE(ostrel.OSTREL_GetLastError(), int(OSTREL_ERR_HANDLE));
        QCOMPARE(ostrel.OSTREL_Cleanup(), 1);
    }

    // A thread that has its calls made elsewhere (so that it can see to other work while one
    // waits for a device) still reads the last error of its own calls.
    void callsOfAThreadGoThroughItsRunner()
    {
        struct OtherThread : OstrelCallRunner {
            int calls = 0;
            void run(const std::function<void()>& call) override
            {
                ++calls;
                std::thread(call).join();
            }
        } runner;
        OstrelLoader& ostrel = OstrelLoader::instance();
        QVERIFY(ostrel.isLoaded());
        OstrelLoader::setCallRunner(&runner);
        QCOMPARE(ostrel.OSTREL_Init(nullptr, nullptr), 1);
        QCOMPARE(ostrel.OSTREL_RealPlay(77, 0, 0), 0);
        QCOMPARE(ostrel.OSTREL_GetLastError(), int(OSTREL_ERR_HANDLE));
        QCOMPARE(runner.calls, 2);
        OstrelLoader::setCallRunner(nullptr);
        QCOMPARE(ostrel.OSTREL_Cleanup(), 1);
    }
};

QTEST_GUILESS_MAIN(TestOstrelLoader)
#include "tst_ostrel_loader.moc"
