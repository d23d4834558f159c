#pragma once

// "Ret" values of the plug-in's answers to the page.
constexpr int kRetSuccess = 100;
constexpr int kRetPreviewFailed = 121;    // the live page could not open its decode channel
constexpr int kRetStreamFailed = 122;     // the device stream could not be opened
constexpr int kRetNoBrowserWindow = 1003; // log-in: the browser window was not found
constexpr int kRetBadChannelCount = 1008; // log-in: the device reports no usable channels
constexpr int kRetNoRoom = 1010;          // refused for want of room: memory, or requests waiting
constexpr int kRetFailed = 1016;          // generic failure
constexpr int kRetUnsupported = 1020;     // a request the plug-in does not serve
