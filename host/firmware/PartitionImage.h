#pragma once

// Copies the partition image at `imagePath` without its 64-byte header to `outputPath`.
// 0, or -1 the image's length cannot be read, -2 it cannot be opened, -3 the output cannot be
// created, -4 fewer than length - 64 bytes could be read, -5 fewer could be written (or the
// output's close failed). On any failure after it was created the output is removed.
int makeunimage(const char* imagePath, const char* outputPath);

// What GetFileFSType probes.
enum FSProbeMode {
    FSProbeZipEntries = 0,  // entries of a zip archive named `key`, at offset 64
    FSProbeKeyOffset = 1,   // the file at the offset held by the int32 that `key` points to
    FSProbeAfterHeader = 2, // the file at offset 64, an image still carrying its header
    FSProbeStart = 3,       // the file at offset 0
};

// Which file system a partition image holds: 2 squashfs, 1 cramfs (wins when both match),
// 0 neither, unreadable or no path; -1 only in mode 0 when the zip archive cannot be opened.
// In mode 0 `matchKind` 0 wants entry names equal to `key`, 1 names containing it.
int GetFileFSType(int mode, const char* path, const char* key, int matchKind);
