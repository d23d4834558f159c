#pragma once

#include <vector>

// A text and how the log shows it.
struct MaskCase {
    const char* name;
    const char* text;
    const char* masked;
};

// Free text as log lines carry it: JSON written out, JSON carried in a string, name=value.
extern const std::vector<MaskCase> kFreeText;
// Parsed messages, as requests are logged: names spelled with escapes, secrets in nested
// objects and arrays, and JSON or free text carried in strings.
extern const std::vector<MaskCase> kParsedMessages;
