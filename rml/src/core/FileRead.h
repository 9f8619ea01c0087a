#pragma once
// Whole-file reads that never throw: documents, style sheets, fonts and vector images come
// from mods and users, and a source naming a folder, an unreadable or a vanished file must
// give a message, not an exception out of the library (a standard stream throws from its
// buffer on a read error such as reading a folder).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RmlUi/Core/Types.h"

namespace Rml::detail {

// Reads the regular file at `path` into `out`. False with the reason in `error` when it is
// missing, not a regular file, or cannot be read.
template <typename Buffer> bool ReadWholeFile(const String& path, Buffer& out, String& error) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (true) {
        if (done == out.size()) out.resize(out.size() + 4096); // the file grew meanwhile
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(out.data()) + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return true;
}

} // namespace Rml::detail
