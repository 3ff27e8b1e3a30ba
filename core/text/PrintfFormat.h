// CV_PRINTF_FORMAT(fmtIndex, firstArg): printf-style checking of the arguments of our own
// formatting functions (firstArg 0 for a va_list variant; a member function counts `this`
// as argument 1).
//
// Every one of them formats through the C library's C99 vsnprintf. Under mingw that is
// mingw's own (__mingw_vsnprintf, chosen by __USE_MINGW_ANSI_STDIO, which every C++11
// build gets), so the GNU rules apply (%zu, %lld, %hhd); plain "printf" would make mingw's
// compiler check the Microsoft ones instead.
#pragma once

#if defined(__MINGW32__)
#include <cstdio>
#if !__USE_MINGW_ANSI_STDIO
#error "the formatting functions need mingw's C99 printf family (__USE_MINGW_ANSI_STDIO)"
#endif
#define CV_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(gnu_printf, fmtIndex, firstArg)))
#elif defined(__GNUC__)
#define CV_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define CV_PRINTF_FORMAT(fmtIndex, firstArg)
#endif
