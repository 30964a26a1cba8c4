// The console's text functions that every platform shares; each platform's
// file has the calls that differ.
#include "cli/uConsolePlatform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

std::string FirstOutputFailure;

}  // namespace

std::string OutputFailure()
{
    return FirstOutputFailure;
}

// A failed write to standard output other than a closed pipe is the
// command's failure too; it is kept for the end.
bool WriteBytes(TStream stream, std::string_view sText)
{
    FILE* f = stream == TStream::Error ? stderr : stdout;
    const bool ok = std::fwrite(sText.data(), 1, sText.size(), f) == sText.size() && std::fflush(f) == 0;
    if (!ok && stream == TStream::Output && errno != EPIPE && FirstOutputFailure.empty())
        FirstOutputFailure = std::strerror(errno);
    return ok;
}

bool Print(TStream stream, const char* sPattern, ...)
{
    va_list args;
    va_start(args, sPattern);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, sPattern, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, sPattern, args);
    va_end(args);
    return WriteText(stream, text);
}
