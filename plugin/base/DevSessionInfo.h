#pragma once

// The plug-in's record of the logged-in device. Texts are NUL-terminated 8-bit strings.
struct DEV_SESSION_INFO {
    int nLoginType;        // 0 by address, 1 by serial number, 2 by serial number and token
    char szSerialNo[32];   // given by the page, or the device's own after a log-in by address
    char szCloudToken[64]; // login type 2 only
    char szIP[64];         // address or host, login type 0
    int nPort;
    char szUser[64];
    char szPassword[64];
    int lLoginID;           // the device library's log-in handle; above 0 while logged in
    int lRealHandle[64];    // live-stream handle per device channel, above 0 while open
    int lColorLoginID;      // the colour-setting page's own log-in; -1 after log-out
    int lColorHandle;       // its live-stream handle; -1 after log-out
    int lPlaybackHandle[4]; // per playback cell, above 0 while playing
    int lDownloadHandle;    // non-zero while downloading
    int nChannelNum;        // nChannelNum1 + nChannelNum2
    int nChannelNum1;
    int nChannelNum2;
    int nSeqNo; // from a process-wide counter at the record's first log-in
    int nDevType;
    char szCloudError[259]; // the cloud service's text of a failed cloud log-in
    char szDevText1[64];
    unsigned char byReopenFlag[64]; // per channel: bit 0 was open, bit 1 its stream type
    unsigned char byReopenCell[64]; // per channel: the cell that showed it
    int nBuildYear;
    int nBuildMonth;
    int nBuildDay;
    char szDevText2[64];
    char szAlarmStyle[64]; // "Tool" switches on alarm events
    int nAppCpu;           // the last system status sent
    int nSystemCpu;
    int nAppMemory;
};
