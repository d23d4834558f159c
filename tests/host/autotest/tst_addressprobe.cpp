/*
 * Tests AddressProbe::probe. The probe pings the request's DeviceIP first. If the device answers,
 * it walks on through the same /24 and writes the first silent address into IpAddress, or sets Ret
 * to 401030 when every address answers. The scripted tests hand it a lambda as the pinger, which
 * records each address it is asked about. systemPing lets the default pinger run the system's ping
 * against loopback addresses.
 */
#include <QtTest>

#include "common/JsonText.h"
#include "host/autotest/probe/AddressProbe.h"

// The free-address probe: the wrap-around rules with scripted answers, and the system's ping
// on loopback addresses.
class TestAddressProbe : public QObject
{
    Q_OBJECT

private:
    // Builds the request text by hand so that DeviceIP can be any JSON value a test passes (a
    // quoted text, a bare number), or be left out when deviceIp is empty.
    static Json::Value request(const QByteArray& deviceIp)
    {
        Json::Value request;
        JsonText::parseObject(
            deviceIp.isEmpty() ? QByteArray("{\"MainType\":301,\"SubType\":20}")
                               : "{\"MainType\":301,\"SubType\":20,\"DeviceIP\":" + deviceIp + "}",
            request);
        return request;
    }

private slots:
    void scriptedAnswers_data()
    {
        QTest::addColumn<QString>("deviceIp");
        QTest::addColumn<QStringList>("answering");
        QTest::addColumn<QString>("ipAddress");
        QTest::addColumn<int>("ret");
        QTest::addColumn<int>("pings");
        // The pings column counts calls to the pinger. In this row, .5 answers and .6 is silent,
        // so there are two calls and .6 is named.
        QTest::newRow("next is free")
            << "10.0.0.5" << QStringList{"10.0.0.5"} << "10.0.0.6" << 100 << 2;
        // The device itself does not answer, so the walk stops after one ping and IpAddress stays
        // empty.
        QTest::newRow("silent device") << "10.0.0.5" << QStringList{} << "" << 100 << 1;
        // .255 is the range's broadcast address: it answers nothing, yet is never free.
        QTest::newRow("254 wraps to 1")
            << "10.0.0.254" << QStringList{"10.0.0.254"} << "10.0.0.1" << 100 << 2;
        // After .255 the walk goes on at .1, so neither .0 nor a fifth number above 255 is ever
        // tried.
        QTest::newRow("a device at 255 goes on at 1")
            << "10.0.0.255" << QStringList{"10.0.0.255"} << "10.0.0.1" << 100 << 2;
        // Starting at .0, the answering device is followed by .1, which is silent, so there are
        // two pings.
        QTest::newRow("0 is never tried again")
            << "10.0.0.0" << QStringList{"10.0.0.0"} << "10.0.0.1" << 100 << 2;
    }

    void scriptedAnswers()
    {
        QFETCH(QString, deviceIp);
        QFETCH(QStringList, answering);
        QFETCH(QString, ipAddress);
        QFETCH(int, ret);
        QFETCH(int, pings);
        QStringList tried;
        Json::Value answer;
        // Presetting Ret means the expected 100 holds whether probe writes 100 or leaves the field
        // as it was.
        answer["Ret"] = 100;
        AddressProbe::probe(request('"' + deviceIp.toUtf8() + '"'), answer,
                            [&](const QString& address) {
                                tried << address;
                                // An address answers exactly when the row lists it in answering;
                                // every other address is silent.
                                return answering.contains(address);
                            });
        QCOMPARE(QString::fromStdString(answer["IpAddress"].asString()), ipAddress);
        QCOMPARE(answer["Ret"].asInt(), ret);
        QCOMPARE(tried.size(), pings);
    }

    void everyAddressAnswers()
    {
        int pings = 0;
        Json::Value answer;
        AddressProbe::probe(request("\"10.0.0.200\""), answer, [&](const QString&) {
            ++pings;
            return true;
        });
        // The walk tries 200..254, which is 55 addresses, then 1..199, which is 199 more: 254
        // pings in all, without .0 or .255.
        QCOMPARE(answer["Ret"].asInt(), 401030);
        QCOMPARE(pings, 254);
        // 200..254, then 1..199: the last one tried answered too.
        QCOMPARE(QString::fromStdString(answer["IpAddress"].asString()),
                 QStringLiteral("10.0.0.199"));
    }

    // The address becomes an argument of ping: only a dotted IPv4 address gets there, and none
    // with a leading zero, which ping would read as an octal number.
    void refusedAddresses_data()
    {
        QTest::addColumn<QByteArray>("deviceIp");
        QTest::newRow("option") << QByteArray("\"-f\"");
        QTest::newRow("option after an address") << QByteArray("\"127.0.0.1 -f\"");
        QTest::newRow("three numbers") << QByteArray("\"10.1.1\"");
        QTest::newRow("number above 255") << QByteArray("\"10.1.1.256\"");
        QTest::newRow("host name") << QByteArray("\"localhost\"");
        QTest::newRow("too long") << QByteArray("\"0010.0001.0001.0001\"");
        QTest::newRow("leading zero first") << QByteArray("\"010.1.1.5\"");
        QTest::newRow("leading zero last") << QByteArray("\"10.1.1.05\"");
        QTest::newRow("two zeros") << QByteArray("\"10.1.00.5\"");
        QTest::newRow("empty") << QByteArray("\"\"");
        QTest::newRow("absent") << QByteArray();
    }

    // Each refused form must be answered with 401015 before the pinger is ever called.
    void refusedAddresses()
    {
        QFETCH(QByteArray, deviceIp);
        bool pinged = false;
        Json::Value answer;
        AddressProbe::probe(request(deviceIp), answer, [&](const QString&) {
            pinged = true;
            return true;
        });
        QCOMPARE(answer["Ret"].asInt(), 401015);
        QVERIFY(!pinged);
    }

    // A bare number as DeviceIP is not answered with a Ret: probe throws std::invalid_argument
    // instead.
    void notAText()
    {
        Json::Value answer;
        QVERIFY_EXCEPTION_THROWN(AddressProbe::probe(request("1270001"), answer),
                                 std::invalid_argument);
    }

    // Linux answers for the whole of 127/8 but refuses the loopback broadcast address.
    void systemPing_data()
    {
        QTest::addColumn<QString>("deviceIp");
        QTest::addColumn<QString>("ipAddress");
        QTest::addColumn<int>("ret");
        QTest::newRow("silent device") << "127.255.255.255"
                                       << "" << 100;
        QTest::newRow("all 254 answer") << "127.0.0.1"
                                        << "127.0.0.254" << 401030;
    }

    void systemPing()
    {
        QFETCH(QString, deviceIp);
        QFETCH(QString, ipAddress);
        QFETCH(int, ret);
        Json::Value answer;
        answer["Ret"] = 100;
        // With no pinger passed, probe uses the system's ping, so these rows depend on how the
        // loopback interface answers.
        AddressProbe::probe(request('"' + deviceIp.toUtf8() + '"'), answer);
        QCOMPARE(QString::fromStdString(answer["IpAddress"].asString()), ipAddress);
        QCOMPARE(answer["Ret"].asInt(), ret);
    }
};

QTEST_GUILESS_MAIN(TestAddressProbe)
#include "tst_addressprobe.moc"
