// Round trip of a page's request through Sentamo and Lorimex and back, plain and on an
// encrypted session, beside a direct loopback web-socket echo measured in the same run.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include "EchoServer.h"
#include "RoundTripClient.h"
#include "host/core/SessionCipher.h"
#include "tests/support/SentamoRunner.h"

namespace {

constexpr int kWarmUp = 200;
constexpr int kRounds = 2000;
// Time-out for the first request only. Later exchanges use the client's default of 5000 ms, and
// the encrypted ones 2000 ms.
constexpr int kPluginStartMs = 30000;

// Latency of one exchange in microseconds, filled by measure.
struct Figures {
    double medianUs = 0;
    double p99Us = 0;
};

// Times kRounds exchanges after kWarmUp untimed ones; false when one got no valid answer.
bool measure(const std::function<bool()>& exchange, Figures& figures)
{
    // Warm-up answers must be valid too. Their times are dropped, so the cost of starting up stays
    // out of the figures.
    for (int i = 0; i < kWarmUp; ++i) {
        if (!exchange())
            return false;
    }
    std::vector<qint64> nanoseconds;
    nanoseconds.reserve(kRounds);
    QElapsedTimer timer;
    for (int i = 0; i < kRounds; ++i) {
        // Restarted for each round, so each entry covers one exchange and the check of its answer.
        timer.start();
        if (!exchange())
            return false;
        nanoseconds.push_back(timer.nsecsElapsed());
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    // With 2000 rounds the median is index 1000, the upper of the two middle times.
    figures.medianUs = nanoseconds[nanoseconds.size() / 2] / 1000.0;
    // Nearest-rank 99th percentile: ceil(0.99 * 2000) = 1980, so index 1979.
    figures.p99Us = nanoseconds[size_t(std::ceil(0.99 * nanoseconds.size())) - 1] / 1000.0;
    return true;
}

void print(const char* name, const Figures& figures)
{
    std::printf("  %-34s median %9.1f us   p99 %9.1f us\n", name, figures.medianUs, figures.p99Us);
}

// Divides median by median and p99 by p99, against the echo's figures.
void printRatio(const char* name, const Figures& figures, const Figures& anchor)
{
    std::printf("  %-34s median %9.2fx     p99 %9.2fx\n", name, figures.medianUs / anchor.medianUs,
                figures.p99Us / anchor.p99Us);
}

QJsonObject jsonObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// A request the plug-in parses, dispatches, logs and answers (with 1020).
QByteArray request(int n)
{
    // MsgID carries n, so each answer can be matched to its own request.
    return QStringLiteral("{\"MainType\":35,\"SubType\":1,\"MsgID\":%1}").arg(n).toUtf8();
}

bool answers(const QByteArray& answer, int n)
{
    // toInt(-1) makes an answer fail for any n >= 0 when it is no JSON object or has no integral
    // MsgID.
    return jsonObject(answer).value(QStringLiteral("MsgID")).toInt(-1) == n;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Falls back to the built-in default only when the environment leaves PROJECT_BIN_DIR empty.
    if (qEnvironmentVariableIsEmpty("PROJECT_BIN_DIR"))
        qputenv("PROJECT_BIN_DIR", PROJECT_BIN_DIR_DEFAULT);

    EchoServer echo;
    const quint16 echoPort = echo.start();
    RoundTripClient echoPage;
    // A port of 0 means listen failed. The page must also connect within open's default of 10 s.
    if (echoPort == 0 || !echoPage.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(echoPort)))) {
        std::fprintf(stderr, "the echo server did not start\n");
        return 1;
    }

    SentamoRunner sentamo;
    RoundTripClient page;
    // The page connects to the fixed port 54466. If Sentamo fails to start or the page fails to
    // connect, the program ends with 1.
    if (!sentamo.start() || !page.open(QUrl(QStringLiteral("ws://127.0.0.1:54466")))) {
        std::fprintf(stderr, "Sentamo did not start (is port 54466 free?)\n");
        return 1;
    }

    // The page's first request waits while its plug-in starts, which on a busy machine (or
    // under a profiler) takes longer than an exchange's time-out.
    int n = 0;
    // Request 0 also checks that its answer carries MsgID 0.
    if (!answers(page.exchange(QString::fromUtf8(request(n)), kPluginStartMs).toUtf8(), n)) {
        std::fprintf(stderr, "the plug-in did not answer within %d ms\n", kPluginStartMs);
        return 1;
    }
    Figures plain, anchor, encrypted;
    // All three lambdas share n, which only grows, so every request of the run has its own MsgID.
    const bool plainOk = measure(
        [&] {
            ++n;
            return answers(page.exchange(QString::fromUtf8(request(n))).toUtf8(), n);
        },
        plain);
    const bool anchorOk = measure(
        [&] {
            const QString text = QString::fromUtf8(request(++n));
            // The echo passes when the text comes back unchanged. The null text of a time-out
            // never equals it.
            return echoPage.exchange(text) == text;
        },
        anchor);

    // Asks for the session key with MainType 32. The key is read from "key" inside "key" as
    // Latin-1 bytes, and the exchanges after this answer are encrypted.
    const QJsonObject keyAnswer = jsonObject(
        page.exchange(QStringLiteral("{\"MainType\":32,\"SubType\":0,\"MsgID\":0}")).toUtf8());
    const QByteArray key = keyAnswer.value(QStringLiteral("key"))
                               .toObject()
                               .value(QStringLiteral("key"))
                               .toString()
                               .toLatin1();
    // The same IV serves every encrypted request and answer.
    const unsigned char iv[16] = {};
    const auto encryptedExchange = [&] {
        ++n;
        QByteArray cipher, answer;
        // Each step must succeed in turn: encrypt the request, send it as Latin-1 text with a 2000
        // ms time-out, decrypt the answer, then match its MsgID.
        return aesEncrypt(request(n), cipher, iv, key.constData()) == kCipherOk &&
               aesDecrypt(page.exchange(QString::fromLatin1(cipher), 2000).toLatin1(), answer, iv,
                          key.constData()) == kCipherOk &&
               answers(answer, n);
    };
    // A key that is not 16 bytes skips measure, since && short-circuits; this also covers an
    // answer without a key. The session is then reported as not encrypted.
    const bool encryptedOk = key.size() == 16 && measure(encryptedExchange, encrypted);

    std::printf("request round trip page -> Sentamo -> Lorimex -> page, %d rounds each after %d "
                "warm-up rounds\n",
                kRounds, kWarmUp);
    if (plainOk)
        print("plain session", plain);
    else
        std::printf("  plain session: not measured, a request got no answer\n");
    if (encryptedOk)
        print("encrypted session", encrypted);
    else
        std::printf("  encrypted session: not measured, Sentamo did not encrypt the session after "
                    "the plug-in's key answer\n");
    // Without the anchor no ratio can be printed, so the program fails even when both sessions
    // were measured.
    if (!anchorOk) {
        std::printf("  anchor: not measured, the echo failed\n");
        return 1;
    }
    print("anchor: loopback web-socket echo", anchor);
    if (plainOk)
        printRatio("plain / anchor", plain, anchor);
    if (encryptedOk)
        printRatio("encrypted / anchor", encrypted, anchor);
    // The exit code follows the plain session only; an unmeasured encrypted session still gives 0.
    return plainOk ? 0 : 1;
}
