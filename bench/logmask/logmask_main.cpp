// The time maskSecrets takes on a 1 MiB line that repeats what begins a secret's name, a
// cookie header or a user part, with secrets after it; the median of a few runs per line. A
// rule that reads such a line again from each of its places shows here as seconds.

#include <chrono>
#include <cstdio>
#include <vector>

#include <QString>

#include "bench/support/BenchRuns.h"
#include "common/LogMask.h"

namespace {

constexpr int kLineUnits = 1024 * 1024;
constexpr int kRuns = 5;

struct HostileLine {
    const char* name;
    const char* unit;
};

const HostileLine kLines[] = {
    {"only '@'", "@"},
    {"only ':'", ":"},
    {"cookie names joined by dashes", "cookie-"},
    {"dashed words", "a-"},
    {"one long cookie name", "cookie"},
    {"one long password name", "pass"},
    {"one long quoted name", "\"pass"},
    {"user parts before a number", " a:@1"},
    {"user parts without a host", "a:b@"},
    {"URL starts", "x://a:"},
    {"URL tokens", "x://a@"},
    {"numbers under secret names", "\"pass\":1,"},
    {"names and colons", "pass :"},
};

double secondsToMask(const QString& line)
{
    const auto start = std::chrono::steady_clock::now();
    const QString shown = maskSecrets(line);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return shown.isEmpty() ? -1 : seconds;
}

} // namespace

int main()
{
    const QString secrets = QStringLiteral(" Cookie: s=c\n password=p http://a:p@h/ "
                                           "\"Token\":\"t\" admin:p@10.0.0.5");
    std::printf("%-32s %10s\n", "1 MiB line of", "ms");
    for (const HostileLine& line : kLines) {
        const QString unit = QString::fromUtf8(line.unit);
        const QString text = unit.repeated(kLineUnits / unit.size()) + secrets;
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run)
            runs.push_back(secondsToMask(text));
        std::printf("%-32s %10.1f\n", line.name, median(runs) * 1000);
    }
    return 0;
}
