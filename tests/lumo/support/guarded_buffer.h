#pragma once
// A buffer whose first byte follows an inaccessible page and whose last byte is followed by
// one, so that a parser reading one byte outside it faults (also without a sanitizer).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

class GuardedBuffer {
public:
    // `size` bytes ending right at the guard page after them.
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (size + page - 1) / page * page;
        mappingSize_ = body + 2 * page;
        void* mapping = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
        mapping_ = static_cast<uint8_t*>(mapping);
        if (body != 0 && mprotect(mapping_ + page, body, PROT_READ | PROT_WRITE) != 0) {
            munmap(mapping_, mappingSize_);
            throw std::runtime_error("mprotect failed");
        }
        data_ = mapping_ + page + body - size;
    }
    ~GuardedBuffer() { munmap(mapping_, mappingSize_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    void fill(const void* bytes, size_t count) { std::memcpy(data_, bytes, count < size_ ? count : size_); }

private:
    uint8_t* mapping_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mappingSize_ = 0;
};
