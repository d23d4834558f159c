#pragma once

#include <array>
#include <cstdint>

#include <QString>

// One partition image of a program that was unpacked.
struct DIY_PART_INFO {
    bool bValid = false;
    int nFsType = 0; // 1 cramfs, 2 squashfs
    uint32_t nStartAddr = 0;
    uint32_t nEndAddr = 0;
    QString szImageName; // as found in the program folder
    QString szImagePath;
    QString szRootPath; // the unpacked tree: partition folder + "/root"
};

// Device types of a program.
enum DiyDevType { DIY_DEV_IPC = 0, DIY_DEV_DVR = 1, DIY_DEV_NVR = 2, DIY_DEV_QRZ = 3 };

// What the customiser knows of the program a session is customising.
struct DIY_FIRMWARE_INFO {
    static constexpr int kMaxParts = 10;

    int nSessionID = 0;
    int nDevType = DIY_DEV_IPC;
    int nChannel = 0;
    QString szUnZipPath;   // "<app>/UnZip/<name>_<session>"
    QString szProgramPath; // the unpack folder + "/Program", where the archive is unzipped
    QString szZipFilePath; // the chosen archive
    QString szProducePath; // "<app>/Produce/<name>_<session>", the tree that is packed again
    QString szCustomPath;  // the folder holding the program's "CustomConfig" folder
    QString szHardware;    // from "InstallDesc"
    QString szFirmName;    // "NET_UPGRADE_FILE=" of "FirmwareInfo"
    QString szDiyVersion;
    QString szBuildTime;
    std::array<DIY_PART_INFO, kMaxParts> stPartInfo;
};
