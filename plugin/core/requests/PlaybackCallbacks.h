#pragma once

// The device library's and the decoding library's callbacks of playback, downloads and
// conversions. They run on the libraries' threads: device data goes straight to the playback
// page, everything else is posted to the dispatcher's thread.

// Device playback data; the user value is the cell's CallbackContext.
int PlaybackDataCallback(int nHandle, int nDataKind, const unsigned char* pData, int nLength,
                         void* pUser);
// Positions of a playback (only its end) or a download; the user value is a CallbackContext.
void PlayPosCallback(int nHandle, int nTotal, int nCurrent, void* pUser);
// The end of a local file; the user value is the cell's CallbackContext.
void FileEndCallback(int nPort, void* pUser);
// Progress of a conversion to AVI; the user value is the dispatcher.
void ConvertFilePosCallback(int nCurrent, int nTotal, void* pUser);
