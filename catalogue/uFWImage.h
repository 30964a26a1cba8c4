// A built-in firmware image as the build embeds it: the lines of its data
// file, header lines included.
#pragma once

struct TEmbeddedImage {
    const char* const* Lines;
    int Count;
};
