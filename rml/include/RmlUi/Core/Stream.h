#pragma once
// Byte streams with a source URL; the style sheet factory reads from them.

#include "Types.h"

namespace Rml {

class URL {
public:
    URL() = default;
    URL(const String& url) : url_(url) {}
    URL(const char* url) : url_(url ? url : "") {}
    const String& GetURL() const { return url_; }

private:
    String url_;
};

class Stream {
public:
    virtual ~Stream();
    const URL& GetSourceURL() const { return url_; }
    void SetSourceURL(const URL& url) { url_ = url; }
    virtual size_t Length() const = 0;
    virtual size_t Tell() const = 0;
    virtual bool Seek(long offset, int origin) = 0;
    // Copies up to bytes bytes; returns the number read.
    virtual size_t Read(void* buffer, size_t bytes) = 0;
    size_t Read(String& buffer, size_t bytes);
    virtual size_t Write(const void* buffer, size_t bytes) = 0;
    bool IsEOF() const { return Tell() >= Length(); }

private:
    URL url_;
};

// A stream over its own copy of a block of memory.
class StreamMemory : public Stream {
public:
    StreamMemory() = default;
    explicit StreamMemory(size_t initial_size) { data_.reserve(initial_size); }
    StreamMemory(const byte* buffer, size_t buffer_size) : data_(buffer, buffer + buffer_size) {}
    size_t Length() const override { return data_.size(); }
    size_t Tell() const override { return position_; }
    // origin: SEEK_SET, SEEK_CUR or SEEK_END.
    bool Seek(long offset, int origin) override;
    size_t Read(void* buffer, size_t bytes) override;
    size_t Write(const void* buffer, size_t bytes) override;
    const byte* RawStream() const { return data_.data(); }

private:
    Vector<byte> data_;
    size_t position_ = 0;
};

} // namespace Rml
