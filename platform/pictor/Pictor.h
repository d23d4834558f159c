#pragma once

#include <QtGlobal>

class QPainter;

// Decoding and display on numbered ports (0 to PICTOR_MAX_PORT).
//
// A port is opened either as a stream (PICTOR_OpenStream, fed with PICTOR_InputData in the block
// format of platform/mediaformat/DeviceMediaBlock.h, whole blocks or arbitrary chunks) or on a
// local file (PICTOR_OpenFile: the device block format, raw H.264/H.265, or a container such as
// AVI that libavformat reads). PICTOR_Play starts decoding on the port's own thread and shows the
// newest picture in a widget of this process. Every call returns non-zero on success unless its
// comment says otherwise; after a failure PICTOR_GetLastError tells why.
//
// Threads: calls that name a window (PICTOR_Play with a window) must run on the GUI thread. Every
// other call may come from any thread; PICTOR_InputData typically comes from a device callback
// thread while the GUI thread controls the same port.

// The window a port draws into: the WId of a native widget of this process
// (QWidget::winId()). 0 means no window (sound only, or decoding without display).
using PICTOR_HWND = quintptr;

// A region of the picture in 1/8192 of its width and height; (0, 0, 8192, 8192) is the whole
// picture.
struct PICTOR_RECT {
    int left;
    int top;
    int right;
    int bottom;
};

// Called on the port's thread once the last picture of a file has been shown.
using PICTOR_FileEndCallback = void (*)(int port, void* user);

// Called on the GUI thread each time the port's picture has been drawn into its window, with
// value 0 and a painter that is active on the window's widget (widget coordinates, the picture
// fills the widget). Draw overlays with it; do not keep it after the call.
using PICTOR_DrawCallback = void (*)(int value, QPainter* painter, void* user);

// Called on the audio thread with one block of 16-bit mono PCM (byteLength bytes).
using PICTOR_AudioCaptureCallback = void (*)(const char* pcm, int byteLength, void* user);

// Called on the conversion's thread: `current` of `total` units done. The last call of a
// successful conversion has current == total; a conversion that fails after it started ends
// with current == -1 (the target is then removed).
using PICTOR_ConvertPosCallback = void (*)(int current, int total, void* user);

constexpr int PICTOR_MAX_PORT = 511;

// Errors reported by PICTOR_GetLastError.
enum PictorError {
    PICTOR_NOERROR = 0,
    PICTOR_ERR_PARAMETER = 1,     // an argument is out of range or missing
    PICTOR_ERR_ORDER = 2,         // the call does not fit the port's state
    PICTOR_ERR_PORT_IN_USE = 3,   // the port is already open
    PICTOR_ERR_NOT_OPEN = 4,      // the port is not open (or not open for this kind of call)
    PICTOR_ERR_BUFFER_FULL = 5,   // input data did not fit the port's buffer
    PICTOR_ERR_FILE = 6,          // a file cannot be opened, read or written
    PICTOR_ERR_FORMAT = 7,        // a file holds nothing this layer can decode
    PICTOR_ERR_WINDOW = 8,        // the window handle names no widget, or wrong thread
    PICTOR_ERR_NO_PICTURE = 9,    // no picture has been decoded yet
    PICTOR_ERR_BUFFER_SMALL = 10, // a caller's buffer is too small
    PICTOR_ERR_NO_AUDIO = 11,     // no audio device for sound output or capture
    PICTOR_ERR_UNSUPPORTED = 12,  // the call does not apply to this kind of port
};

// Stream open modes (PICTOR_SetStreamOpenMode, before PICTOR_Play).
enum { PICTOR_STREAM_REALTIME = 0, PICTOR_STREAM_FILE = 1 };

// Video modes of real-time streams (PICTOR_SetVideoMode).
enum { PICTOR_VIDEO_REALTIME = 0, PICTOR_VIDEO_BALANCED = 1, PICTOR_VIDEO_FLUENT = 2 };

// Picture kinds of PICTOR_CapturePicture.
enum { PICTOR_CAPTURE_BMP = 0, PICTOR_CAPTURE_I420 = 1 };

// Record file types of PICTOR_StartRecord.
enum { PICTOR_RECORD_BLOCKS = 0, PICTOR_RECORD_AVI = 2 };

// Conversion types of PICTOR_ConvertFile.
enum { PICTOR_CONVERT_AVI = 2 };

// Kinds of PICTOR_GetBufferValue.
enum {
    PICTOR_BUF_SOURCE_BYTES = 1,     // bytes of input not yet decoded
    PICTOR_BUF_DECODED_PICTURES = 2, // pictures decoded since the port was opened
    PICTOR_BUF_PENDING_PICTURES = 3, // decoded pictures waiting for the window (0 or 1)
    PICTOR_BUF_DRAWN_PICTURE = 4,    // number of the picture last drawn in the window, counted
                                     // from 0 in decoding order; -1 before the first
};

// Streams. `header` is an optional stream header (kept, not needed by the block format);
// `bufferBytes` (64 KiB to 64 MiB) bounds the input held by the port.
int PICTOR_OpenStream(int port, const unsigned char* header, int headerLength, int bufferBytes);
// PICTOR_STREAM_REALTIME (live): pictures are shown as soon as they are decoded and input that
// does not fit is refused (the port then waits for the next key frame). PICTOR_STREAM_FILE
// (device playback): pictures are paced by the frame rate and play control applies; input
// waits for room while the port plays, and at most a second while it is paused.
int PICTOR_SetStreamOpenMode(int port, int mode);
int PICTOR_InputData(int port, const unsigned char* data, int length);
int PICTOR_CloseStream(int port);

// Files. The file-end callback may be set before or after PICTOR_Play.
int PICTOR_OpenFile(int port, const char* fileName);
int PICTOR_CloseFile(int port);
int PICTOR_SetFileEndCallBack(int port, PICTOR_FileEndCallback callback, void* user);

// Play starts decoding (from the start of a file); on a playing port it returns to normal
// speed and resumes. Stop ends decoding and clears the window; the port stays open, and so does
// a recording, which ends with PICTOR_StopRecord or when the port closes.
int PICTOR_Play(int port, PICTOR_HWND window);
int PICTOR_Stop(int port);

// Play control: pause 1 pauses, 0 resumes; each Fast doubles and each Slow halves the speed
// (1/16 to 16 times); OneByOne shows the next picture and pauses; OneByOneBack shows the
// previous picture of a file and pauses.
int PICTOR_Pause(int port, int pause);
int PICTOR_Fast(int port);
int PICTOR_Slow(int port);
int PICTOR_OneByOne(int port);
int PICTOR_OneByOneBack(int port);
// Position of a file, 0 to 1 (by picture).
int PICTOR_SetPlayPos(int port, float position);
float PICTOR_GetPlayPos(int port);
// Time of the picture shown, seconds since 1970; 0 when none is known.
unsigned int PICTOR_GetCurrentFrameTime(int port);
// 1 while the port plays (also paused or at another speed), 0 when stopped or closed.
int PICTOR_QueryPlayState(int port);

// Sound of the port's G.711 audio. PlaySound gives the port the one exclusive sound (turning
// it off elsewhere); PlaySoundShare lets several ports sound at once. Both fail with
// PICTOR_ERR_NO_AUDIO when there is no output device.
int PICTOR_PlaySound(int port);
int PICTOR_StopSound(int port);
int PICTOR_PlaySoundShare(int port);
int PICTOR_StopSoundShare(int port);

// Shows only `rect` of the picture, stretched over the window. `region` must be 0 and `window`
// 0 (the port's own window); a null rect or enable 0 shows the whole picture again.
int PICTOR_SetDisplayRegion(int port, int region, const PICTOR_RECT* rect, PICTOR_HWND window,
                            int enable);
int PICTOR_RegisterDrawCallBack(int port, PICTOR_DrawCallback callback, void* user);

// Colours 0 to 128, 64 leaves the picture as decoded; `region` must be 0. They apply to the
// picture shown and captured.
int PICTOR_SetColor(int port, int region, int brightness, int contrast, int saturation, int hue);
int PICTOR_GetColor(int port, int region, int* brightness, int* contrast, int* saturation,
                    int* hue);

// Copies the picture shown (whole, without the display region) into `buffer`:
// PICTOR_CAPTURE_BMP a complete 32-bit BMP file, PICTOR_CAPTURE_I420 the Y, U and V planes
// (U at width * height, V after U; chroma planes (width + 1) / 2 by (height + 1) / 2).
int PICTOR_CapturePicture(int port, unsigned char* buffer, int bufferSize, int* width, int* height,
                          int kind);
// Picture size of the picture shown.
int PICTOR_GetPictureSize(int port, int* width, int* height);

// Records what the port decodes from its next key frame on: PICTOR_RECORD_BLOCKS writes the
// device block format (".h265x" files, which PICTOR_OpenFile plays), PICTOR_RECORD_AVI an AVI
// file. Audio goes only into the block format.
int PICTOR_StartRecord(int port, const char* fileName, int recordType);
int PICTOR_StopRecord(int port);

// Microphone capture, one for the process: blocks of samplesPerBlock samples of 16-bit mono
// PCM at sampleRate (8000 or 16000 Hz), delivered to the callback on the audio thread.
int PICTOR_StartAudioCapture(PICTOR_AudioCaptureCallback callback, int bitsPerSample,
                             int sampleRate, int samplesPerBlock, void* user);
int PICTOR_StopAudioCapture();

// Converts a file that PICTOR_OpenFile can play into an AVI file, on a thread of its own.
// Returns 1 when the conversion started; progress and end arrive through the callback.
int PICTOR_ConvertFile(const char* source, const char* target, int type,
                       PICTOR_ConvertPosCallback callback, void* user);

// Video mode of a real-time stream (PICTOR_VIDEO_*); enable 0 returns to PICTOR_VIDEO_REALTIME.
int PICTOR_SetVideoMode(int port, int enable, int mode);
// Pictures (1 to 50) the fluent video mode may lag behind the input before it catches up.
int PICTOR_SetDisplayBuf(int port, int pictures);
// Bytes of input waiting in a stream port; -1 when the port is not open.
int PICTOR_GetSourceBufferRemain(int port);
// One of PICTOR_BUF_*; -1 when the port is not open or the kind is unknown.
int PICTOR_GetBufferValue(int port, int kind);

// The error of the last failed call made on this thread.
int PICTOR_GetLastError();
