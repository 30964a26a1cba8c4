// Windows text at the program's edges: the system speaks UTF-16, the program
// keeps UTF-8 inside, whatever the ANSI code page.
#pragma once

#include <string>

std::string Utf8FromWide(const std::wstring& sText);
// Invalid UTF-8 becomes U+FFFD, never a lost or misread path.
std::wstring WideFromUtf8(const std::string& sText);

// Windows only: what a failed call said (GetLastError, WSAGetLastError), in
// the system's own words, as UTF-8 whatever the code page.
std::string SystemErrorText(unsigned long nError);
