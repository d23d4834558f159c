#pragma once

// "Ret" values of the plug-in's answers to the page.
constexpr int kRetSuccess = 100;
constexpr int kRetFailed = 1016;      // generic failure
constexpr int kRetUnsupported = 1020; // a request the plug-in does not serve
