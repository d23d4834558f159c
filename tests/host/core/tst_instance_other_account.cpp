#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QtTest>

#include "InstancePlants.h"

// What another account leaves in the shared temporary folder neither keeps a Sentamo run by
// root from starting nor makes it create a file where a link leads. Acting as another account
// needs root; as an ordinary user the suite reports itself skipped to CTest.
class TestInstanceOtherAccount : public QObject
{
    Q_OBJECT

private:
    static constexpr int kOtherUid = 65534;

private slots:
    void startsBesidePlanted_data() { addPlantedRows(); }
    void startsBesidePlanted() { checkStartBesidePlanted(kOtherUid); }
};

// Exit code of a suite that cannot run here; CTest reports it as skipped.
constexpr int kSkipped = 77;

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::puts("tst_instance_other_account: acting as another account needs root; CI runs "
                  "this suite as root");
        return kSkipped;
    }
    QCoreApplication app(argc, argv);
    TestInstanceOtherAccount test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_other_account.moc"
