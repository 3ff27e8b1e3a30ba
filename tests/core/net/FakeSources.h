// Scripted byte sources for the buffer and line-reader tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "core/net/ReadBuffer.h"
#include "core/net/TextLineReader.h"

// Hands out one scripted chunk per read (split when the reader asks for less); then the
// final result (0 = end of stream, negative = error).
class ScriptedSource : public ByteSource {
public:
    explicit ScriptedSource(std::deque<std::string> chunks = {}, int finalResult = 0)
        : chunks_(std::move(chunks)), final_(finalResult) {}
    void push(const std::string& chunk) { chunks_.push_back(chunk); }
    int readSome(char* buffer, int length) override {
        ++reads;
        if (chunks_.empty()) return final_;
        std::string& c = chunks_.front();
        int n = std::min<int>(length, int(c.size()));
        std::memcpy(buffer, c.data(), size_t(n));
        c.erase(0, size_t(n));
        if (c.empty()) chunks_.pop_front();
        return n;
    }
    int reads = 0;

private:
    std::deque<std::string> chunks_;
    int final_;
};

// The line contract of a socket: a ReadBuffer in front of a scripted source.
class BufferedLines : public LineSource {
public:
    explicit BufferedLines(std::deque<std::string> chunks, int finalResult = 0)
        : source(std::move(chunks), finalResult) {}
    int readLine(char* buffer, int size) override { return buffer_.readLine(buffer, size, source); }
    ScriptedSource source;

private:
    ReadBuffer buffer_;
};
