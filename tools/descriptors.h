// The descriptor calls the demo host's stream handling needs, under the
// names each C runtime declares in strict standard mode.
#pragma once

#include <cstddef>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qvdemo::fd {

#if defined(_WIN32)
inline int Of(std::FILE* stream) {
    return _fileno(stream);
}
inline int Duplicate(int fd) {
    return _dup(fd);
}
inline int DuplicateTo(int fd, int target) {
    return _dup2(fd, target);
}
inline int Close(int fd) {
    return _close(fd);
}
inline bool IsTerminal(int fd) {
    return _isatty(fd) != 0;
}
// Binary, so that the bytes pass unchanged.
inline int Pipe(int ends[2]) {
    constexpr unsigned kPipeBytes = 4096;
    return _pipe(ends, kPipeBytes, _O_BINARY);
}
inline long Read(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size));
}
inline long Write(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
#else
inline int Of(std::FILE* stream) {
    return fileno(stream);
}
inline int Duplicate(int fd) {
    return dup(fd);
}
inline int DuplicateTo(int fd, int target) {
    return dup2(fd, target);
}
inline int Close(int fd) {
    return close(fd);
}
inline bool IsTerminal(int fd) {
    return isatty(fd) != 0;
}
inline int Pipe(int ends[2]) {
    return pipe(ends);
}
inline long Read(int fd, char* buffer, std::size_t size) {
    return read(fd, buffer, size);
}
inline long Write(int fd, const char* data, std::size_t size) {
    return write(fd, data, size);
}
#endif

}  // namespace qvdemo::fd
