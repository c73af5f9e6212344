// The benchmark's counting allocator: it replaces the global operator new and
// delete of the whole process. The plug-in library takes its operator new
// from the process's global scope (it brings none of its own), so its
// allocations land here too; the "counter check" contender proves it on
// every run by counting a registration, which allocates inside the library.
//
// Counting is off outside a window. While a window is open every operator
// new is counted, and it counts as the library's when the innermost caller
// that lies in the executable or in the library (runtime frames in between,
// such as the C++ library's string code, are passed over) lies in the
// library. Windows are opened and closed by the measuring thread while the
// threads they measure run; counts are process-wide.
#pragma once

#include <cstdint>
#include <string>

namespace bench::alloc {

struct Counts {
    uint64_t total = 0;
    uint64_t library = 0;
};

// Records where the executable and the loaded library at `libraryPath` lie
// in memory; false when the library is not loaded. Call once, before the
// first window.
bool Locate(const std::string& libraryPath);

void OpenWindow();
Counts CloseWindow();

}  // namespace bench::alloc
