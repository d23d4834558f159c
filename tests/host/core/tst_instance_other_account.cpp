#include <QCoreApplication>
#include <QtTest>

#include "InstancePlants.h"
#include "tests/support/RootOnly.h"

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

int main(int argc, char** argv)
{
    if (!runsAsRoot("tst_instance_other_account"))
        return kSkippedWithoutRoot;
    QCoreApplication app(argc, argv);
    TestInstanceOtherAccount test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_other_account.moc"
