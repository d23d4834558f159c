#pragma once

// "Ret" values of the test and production operations ("MainType" 302); Sentamo's automatic
// tests answer with the same numbers.
constexpr int kRetNoResultFolder = 401001;   // the result folder does not exist
constexpr int kRetFolderNotMade = 401002;    // a folder could not be created
constexpr int kRetFolderNotRemoved = 401004; // the old result folder could not be removed
constexpr int kRetEmptyPath = 401006;        // an empty path in a folder list
constexpr int kRetNoInputFile = 401007;      // the file to send does not exist
constexpr int kRetPathMissing = 401008;      // a path to open does not exist
constexpr int kRetNoFileManager = 401009;    // the file manager could not be started
constexpr int kRetBadKeys = 401015;          // request keys missing, empty or out of range
constexpr int kRetFileNotOpened = 401016;
constexpr int kRetFileNotWritten = 401017;
constexpr int kRetNoDeviceConfig = 401018; // the device did not deliver its configuration
constexpr int kRetConfigRefused = 401019;  // the device refused the configuration
constexpr int kRetFileEmpty = 401020;      // nothing could be read from the file
