// The compiler checks our printf-style calls. mingw's "printf" checks
// Microsoft's forms, which lack C99's (%zu); its "gnu_printf" checks ours,
// and the runtime's printf of a C++ program takes them. Other compilers know
// only "printf".
#pragma once

#ifdef __MINGW32__
#define KVT_PRINTF_FORMAT(iFormat, iFirst) __attribute__((format(gnu_printf, iFormat, iFirst)))
#else
#define KVT_PRINTF_FORMAT(iFormat, iFirst) __attribute__((format(printf, iFormat, iFirst)))
#endif
