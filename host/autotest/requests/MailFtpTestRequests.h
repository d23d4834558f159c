#pragma once

#include "AutoTestRequest.h"

// The mail and FTP tests of the automatic-test requests: the POP3 alarm-mail check and the
// FTP picture-upload test. Each function is one SubType's operation (see AutoTestRequest).
// Each test belongs to the session that started it: another session's start is refused (403003,
// 402001), its stop and checks answer 403002 or 402003 and change nothing. A stop removes only
// the files and folders the test made itself.
void mailTestStart(AutoTestRequest& request);   // SubType 10
void mailTestStop(AutoTestRequest& request);    // SubType 11
void ftpTestStart(AutoTestRequest& request);    // SubType 12; any exception answers 402001
void ftpTestStop(AutoTestRequest& request);     // SubType 13
void ftpPictureCheck(AutoTestRequest& request); // SubType 14
void alarmMailCheck(AutoTestRequest& request);  // SubType 15

// Session end: stops the mail check (removing what it stored) and the FTP test when the closing
// session started them.
void stopMailAndFtpTestsAtSessionEnd(int nSessionID);
