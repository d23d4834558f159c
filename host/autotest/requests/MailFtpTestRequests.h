#pragma once

#include "AutoTestLanes.h"
#include "AutoTestRequest.h"

class QObject;

// The mail and FTP tests of the automatic-test requests: the POP3 alarm-mail check and the
// FTP picture-upload test. Each function is one SubType's operation (see AutoTestRequest); the
// requests of each test wait in its lane, and what may take long (the mail server's log-in,
// the ends of a check or of the FTP server's sessions) runs off the server's thread.
// Each test belongs to the session that started it: another session's start is refused (403003,
// 402001), its stop and checks answer 403002 or 402003 and change nothing. A stop removes only
// the files and folders the test made itself.
void mailTestStart(AutoTestRequest& request);   // SubType 10
void mailTestStop(AutoTestRequest& request);    // SubType 11
void ftpTestStart(AutoTestRequest& request);    // SubType 12; any exception answers 402001
void ftpTestStop(AutoTestRequest& request);     // SubType 13
void ftpPictureCheck(AutoTestRequest& request); // SubType 14
void alarmMailCheck(AutoTestRequest& request);  // SubType 15

// Session end: in their lanes, after what the session asked before, the mail check (removing
// what it stored) and the FTP test stop when the closing session started them. `server` is the
// object on whose thread requests run.
void endMailAndFtpTests(AutoTestLanes& lanes, QObject* server, int nSessionID);
