/*
 * Implements stdio-like file calls over raw Windows handles. A WinFile is unbuffered until
 * winSetBuffer gives it a buffer, which serves one direction at a time: reads fill it with
 * look-ahead (position, count), and writes append to it and set dirty. winFflush settles either
 * state, writing pending bytes or seeking back over unread ones, and every read path flushes
 * pending writes first. winPrintf formats into the buffer when the text fits and otherwise through
 * the file's fixed format area, ending the process when the text reaches that area's size.
 */
#include "core/sys/win/MyStdio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/sys/win/SystemHelpers.h"
#include "core/text/RcString.h"

namespace {

// Buffered output is written out only when a flush or close asks for it.
constexpr int kPrintfReserve = 256;

// Ends the process instead of returning; the message box is shown only outside the service
// process.
[[noreturn]] void formatOverflow() {
    if (!inServiceProcess())
        ::MessageBoxA(nullptr, "mystdio:winPrintf() - string maior que 4096 bytes",
                      "Buffer Overflow", MB_OK | MB_ICONERROR);
    std::exit(1);
}

bool writeAll(HANDLE h, const char* data, DWORD n, DWORD* written) {
    *written = 0;
    return ::WriteFile(h, data, n, written, nullptr) != FALSE;
}

// Read buffer state: position < count means unread bytes; write state: dirty.
bool fillBuffer(WinFile* f) {
    // The look-ahead is reset before reading, so a failed read leaves the buffer empty; success
    // with count 0 means end of file.
    DWORD n = 0;
    f->position = 0;
    f->count = 0;
    if (!::ReadFile(f->handle, f->buffer, static_cast<DWORD>(f->bufferSize), &n, nullptr))
        return false;
    f->count = static_cast<int>(n);
    return true;
}

}  // namespace

WinFile* winFopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    DWORD access = 0;
    DWORD share = FILE_SHARE_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_ARCHIVE;
    bool append = false;
    // Unknown letters are ignored, and the last of 'w' and 'a' sets the disposition: "wa" opens
    // with OPEN_ALWAYS and appends.
    for (const char* m = mode; *m; ++m) {
        switch (*m) {
        case 'r':
            access |= GENERIC_READ;
            break;
        case 'w':
            access |= GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case 'a':
            access |= GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            append = true;
            break;
        case '+':
            access |= GENERIC_READ | GENERIC_WRITE;
            break;
        case 's':
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        case 'l':
            flags |= FILE_FLAG_SEQUENTIAL_SCAN;
            break;
        default:
            break;
        }
    }
    HANDLE h = ::CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // The pointer is placed at the end only once, at open; a later read or seek moves where
    // subsequent writes land.
    if (append) ::SetFilePointer(h, 0, nullptr, FILE_END);
    WinFile* f = new WinFile;
    f->handle = h;
    return f;
}

bool winSetBuffer(WinFile* f, int size) {
    if (!f || size < 0) return false;
    // Pending output must reach the file and read look-ahead must be given back before the old
    // buffer is freed; a failed flush keeps the old buffer.
    if (winFflush(f) != 0) return false;
    delete[] f->buffer;
    f->buffer = size > 0 ? new char[size] : nullptr;
    f->bufferSize = size;
    f->position = 0;
    f->count = 0;
    f->dirty = false;
    return true;
}

int winFflush(WinFile* f) {
    if (!f || !f->buffer) return 0;
    if (f->dirty) {
        DWORD written = 0;
        // In write state, position counts the pending bytes; a short write returns -1, but those
        // bytes are discarded either way.
        DWORD pending = static_cast<DWORD>(f->position);
        bool ok = writeAll(f->handle, f->buffer, pending, &written) && written == pending;
        f->dirty = false;
        f->position = 0;
        f->count = 0;   // no read look-ahead after a write
        return ok ? 0 : -1;
    }
    // Read state: seek back over the unread look-ahead so the handle matches what the caller
    // consumed; count 100 with position 40 moves the pointer back 60 bytes.
    int unread = f->count - f->position;
    if (unread > 0) ::SetFilePointer(f->handle, -unread, nullptr, FILE_CURRENT);
    f->position = 0;
    f->count = 0;
    return 0;
}

void winFclose(WinFile* f) {
    if (!f) return;
    winFflush(f);
    if (f->handle != INVALID_HANDLE_VALUE) ::CloseHandle(f->handle);
    delete[] f->buffer;
    delete f;
}

int winFread(void* buf, size_t size, size_t count, WinFile* f) {
    if (!f || !buf) return -1;
    if (size == 0 || count == 0) return 0;
    // Keeps size * count at or below 0x7FFFFFFF, so it fits both the DWORD read length and the int
    // result.
    if (count > 0x7FFFFFFFu / size) return -1;
    const size_t total = size * count;
    if (!f->buffer) {
        DWORD n = 0;
        if (!::ReadFile(f->handle, buf, static_cast<DWORD>(total), &n, nullptr)) return -1;
        // A partial final item is read into buf but not counted.
        return static_cast<int>(n / size);
    }
    if (f->dirty && winFflush(f) != 0) return -1;
    char* out = static_cast<char*>(buf);
    size_t done = 0;
    while (done < total) {
        if (f->position >= f->count) {
            if (!fillBuffer(f)) return -1;
            // End of file: return the whole items gathered so far.
            if (f->count == 0) break;
        }
        size_t take = static_cast<size_t>(f->count - f->position);
        if (take > total - done) take = total - done;
        std::memcpy(out + done, f->buffer + f->position, take);
        f->position += static_cast<int>(take);
        done += take;
    }
    return static_cast<int>(done / size);
}

char* winFgets(char* buf, int size, WinFile* f) {
    if (!f || !buf || size < 2) return nullptr;
    const int limit = size - 1;
    if (!f->buffer) {
        DWORD n = 0;
        if (!::ReadFile(f->handle, buf, static_cast<DWORD>(limit), &n, nullptr) || n == 0)
            return nullptr;
        // Unbuffered: read a block, keep it through the first LF and seek back over the rest. With
        // limit 9, reading "ab\ncdefgh" keeps 3 bytes and moves the pointer back 6.
        char* lf = static_cast<char*>(std::memchr(buf, '\n', n));
        if (lf) {
            DWORD keep = static_cast<DWORD>(lf - buf) + 1;
            LONG back = static_cast<LONG>(n - keep);
            if (back > 0) ::SetFilePointer(f->handle, -back, nullptr, FILE_CURRENT);
            n = keep;
        }
        buf[n] = 0;
        return buf;
    }
    if (f->dirty && winFflush(f) != 0) return nullptr;
    int n = 0;
    while (n < limit) {
        if (f->position >= f->count) {
            if (!fillBuffer(f)) return nullptr;
            if (f->count == 0) break;
        }
        char c = f->buffer[f->position++];
        buf[n++] = c;
        if (c == '\n') break;
    }
    // Nothing read means end of file; a last line without LF is still returned.
    if (n == 0) return nullptr;
    buf[n] = 0;
    return buf;
}

int winPrintf(WinFile* f, const char* fmt, ...) {
    if (!f || !fmt) return -1;
    va_list ap;
    va_start(ap, fmt);
    va_list measure;
    va_copy(measure, ap);
    // Measures the text on a copy of the argument list, because ap itself is consumed by the
    // formatting that follows.
    int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length < 0) {
        va_end(ap);
        return -1;
    }

    // The buffered path needs the whole text plus its terminator to fit the buffer; anything
    // larger goes through the format area.
    if (f->buffer && length + 1 <= f->bufferSize) {
        // Buffered: discard a read buffer's look-ahead, make room, format in place.
        if (!f->dirty && winFflush(f) != 0) {
            va_end(ap);
            return -1;
        }
        int freeBytes = f->bufferSize - f->position;
        // Flushes when fewer than 256 bytes, or too few for the text, remain. With bufferSize
        // 1024, position 900 and a 50-byte text, 124 free is below the reserve, so pending bytes
        // are written and the text goes at offset 0.
        if (freeBytes < kPrintfReserve || length + 1 > freeBytes) {
            if (winFflush(f) != 0) {
                va_end(ap);
                return -1;
            }
        }
        int n = boundedFormat(f->buffer + f->position,
                              static_cast<size_t>(f->bufferSize - f->position), fmt, ap);
        va_end(ap);
        if (n < 0) return -1;
        f->position += n;
        f->dirty = true;
        return n;
    }

    // The format area holds at most 4095 characters plus the terminator; a longer text is fatal.
    if (static_cast<size_t>(length) >= WinFile::kFormatArea) {
        va_end(ap);
        formatOverflow();
    }
    int n = boundedFormat(f->format, sizeof f->format, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;
    // For a clean buffer this also drops read look-ahead, seeking back before the direct write.
    if (f->buffer && winFflush(f) != 0) return -1;   // keep the order of earlier output
    DWORD written = 0;
    if (!writeAll(f->handle, f->format, static_cast<DWORD>(n), &written)) return -1;
    if (!f->buffer) f->count = static_cast<int>(written);   // a buffer keeps its own count
    return static_cast<int>(written);
}
