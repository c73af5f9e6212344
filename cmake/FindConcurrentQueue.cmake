# Finds the header-only concurrentqueue library (Debian: libconcurrentqueue-dev),
# which ships no package config of its own.
#   ConcurrentQueue_FOUND, ConcurrentQueue_INCLUDE_DIR
find_path(ConcurrentQueue_INCLUDE_DIR concurrentqueue/blockingconcurrentqueue.h)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ConcurrentQueue REQUIRED_VARS ConcurrentQueue_INCLUDE_DIR)
mark_as_advanced(ConcurrentQueue_INCLUDE_DIR)
