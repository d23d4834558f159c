#include "AddressProbe.h"

#include <array>

#include <QProcess>
#include <QRegularExpression>

#include "host/autotest/requests/AutoTestKeys.h"
#include "host/autotest/requests/AutoTestRequest.h"

namespace AddressProbe {

namespace {

constexpr int kPingWaitMs = 5000; // one echo request waits a second; the rest is start-up

constexpr int kLastHost = 254; // .255 is the broadcast and .0 the network address of the range

// Four decimal numbers of 0 to 255 joined by dots, nothing else: the text becomes an argument
// of ping and must not be read as an option, nor a number with a leading zero as octal.
bool parseAddress(const QString& text, std::array<int, 4>& parts)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString number = match.captured(i + 1);
        parts[size_t(i)] = number.toInt();
        if (parts[size_t(i)] > 255 || (number.size() > 1 && number.startsWith(QLatin1Char('0'))))
            return false;
    }
    return true;
}

} // namespace

bool systemPing(const QString& address)
{
    QProcess ping;
    ping.start(QStringLiteral("ping"),
               {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                QStringLiteral("-W"), QStringLiteral("1"), QStringLiteral("--"), address});
    if (!ping.waitForStarted(kPingWaitMs))
        return false; // a ping that cannot run counts as silence
    if (!ping.waitForFinished(kPingWaitMs)) {
        ping.kill();
        ping.waitForFinished(kPingWaitMs);
        return false;
    }
    return ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0;
}

void probe(const Json::Value& request, Json::Value& answer, const Pinger& ping)
{
    const std::optional<QString> deviceIp = AutoTestKeys::text(request, "DeviceIP");
    std::array<int, 4> parts{};
    if (!deviceIp || !parseAddress(*deviceIp, parts)) {
        answer["Ret"] = AUTOTEST_BAD_REQUEST;
        return;
    }
    QString address = *deviceIp;
    QString result;
    int answering = 0;
    while (ping(address)) {
        if (++answering == kMaxAnswering) {
            answer["Ret"] = AUTOTEST_ALL_ADDRESSES_USED;
            break;
        }
        parts[3] = parts[3] >= kLastHost ? 1 : parts[3] + 1;
        result =
            QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
        address = result;
    }
    answer["IpAddress"] = result.toStdString();
}

} // namespace AddressProbe
