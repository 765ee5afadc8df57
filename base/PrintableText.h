#pragma once

#include <string>

// One field of tab-separated output: invalid UTF-8 becomes U+FFFD; a
// backslash, tab and line feed are written \\, \t and \n, any other control
// character as \xNN (its UTF-8 bytes), so no text can add a column, a row or
// reach the terminal as an escape sequence.
std::string TsvField(const std::string& text);
