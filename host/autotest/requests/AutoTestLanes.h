#pragma once

#include <map>
#include <memory>
#include <utility>

#include "AutoTestLane.h"

class QObject;

// The lanes of the automatic tests. What the process has once takes one lane for every
// session: the stream-detection tool with its INI file, the mail check, the FTP test, the
// configuration packages' folders. Address probes and downloads share nothing: each session
// has lanes of its own for them, so one page's long probe holds up no other page's.
class AutoTestLanes
{
public:
    enum Kind { NoLane, MailTest, FtpTest, StreamDetection, ConfigPackage, AddressProbe, Download };

    // Tasks run on the thread of `context`.
    explicit AutoTestLanes(QObject* context) : m_context(context) {}

    // The lane of `kind` for the session's requests; null for NoLane.
    std::shared_ptr<AutoTestLane> of(Kind kind, int nSessionID);
    // The session's own lanes are forgotten; what runs or waits in them still ends by itself.
    void forgetSession(int nSessionID);
    // Nothing runs or waits in any lane.
    bool isIdle() const;

private:
    static bool isShared(Kind kind);

    QObject* m_context;
    std::map<std::pair<Kind, int>, std::shared_ptr<AutoTestLane>> m_lanes;
};
