#pragma once

#include <QString>

// The information texts of a web package: "Version:" and "Md5:" lines, keywords in any case.
struct UpdateInfo {
    static constexpr int kMaxVersion = 31;
    static constexpr int kMaxMd5 = 63;
    static constexpr const char* kNoVersion = "V0.0.0.0";

    QString version;
    QString md5;
    bool hasVersion = false;
    bool hasMd5 = false;

    static UpdateInfo parse(const QString& text);
};

// Compares versions such as "V1.0.10" part by part as numbers (V1.0.10 is newer than V1.0.9);
// parts that are not numbers compare as text, missing parts count as 0. Below 0, 0 or above 0.
int compareVersions(const QString& a, const QString& b);
