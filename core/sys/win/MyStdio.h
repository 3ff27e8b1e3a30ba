// A small file layer over Windows file handles with a formatted writer. Files are
// unbuffered unless winSetBuffer gives them a buffer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "core/text/PrintfFormat.h"

struct WinFile {
    static constexpr size_t kFormatArea = 4096;
    static constexpr uint32_t kGuardWord = 0x00FF00FF;

    HANDLE handle = INVALID_HANDLE_VALUE;
    char* buffer = nullptr;    // none: unbuffered
    int position = 0;          // next byte in the buffer (read) / bytes pending (write)
    int bufferSize = 0;
    int count = 0;             // valid bytes in a read buffer; unbuffered: bytes last written
    char format[kFormatArea];  // formatting area of winPrintf
    uint32_t guard = kGuardWord;
    bool dirty = false;        // buffered output pending
};

// Mode characters: 'r' read; 'w' write, created anew (truncated); 'a' write, opened or
// created, positioned at the end; '+' read and write; 's' others may read and write
// (otherwise read only); 'l' sequential-scan hint. Without 'w' or 'a' the file must exist.
// Null when the file cannot be opened.
WinFile* winFopen(const char* name, const char* mode);
// Gives the file a buffer of `size` bytes (0 removes it, after a flush). False on failure.
bool winSetBuffer(WinFile* f, int size);
// Reads up to size * count bytes; returns whole items read, or -1 on error.
int winFread(void* buf, size_t size, size_t count, WinFile* f);
// Reads a line of at most size - 1 bytes, up to and including LF. Null at end of file.
char* winFgets(char* buf, int size, WinFile* f);
// Writes pending buffered output (-1 when the write fails or is short); for a read buffer,
// moves the file pointer back over the unread bytes. 0 on success.
int winFflush(WinFile* f);
// Flushes, closes the handle and frees the file.
void winFclose(WinFile* f);
// Formats and writes. Returns the bytes written or -1 when the write fails. A text of
// 4096 bytes or more is fatal: after a message box (none in the service process) the
// process ends with exit code 1.
int winPrintf(WinFile* f, const char* fmt, ...) CV_PRINTF_FORMAT(2, 3);
