# Fails when the library has a thread-local storage segment. The container
# unloads the library while its own threads (the main thread, a router's
# callback threads) live on; the compiler's thread_locals of the library
# would stay in their dynamic TLS, where a leak checker scanning the threads
# at exit reads freed memory. Per-thread words go through the OS layer's
# CThreadValue instead. Run as: cmake -DLIBRARY=<path> -DREADELF=<readelf> -P check_no_tls.cmake
execute_process(
    COMMAND ${READELF} -lW ${LIBRARY}
    OUTPUT_VARIABLE headers
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(headers MATCHES "\n +TLS ")
    message(FATAL_ERROR "${LIBRARY} has a TLS segment: a thread_local reached the plug-in library")
endif()
message(STATUS "no TLS segment in ${LIBRARY}")
