# What `cmake --install` gives the people who build against the channel: the
# plug-in library, the public interface headers under include/qv/host/ (so
# that `#include <qv/host/known.h>` works with include on the include path)
# and a CMake package, found with find_package(qv), with two targets:
#   qv::headers  the interface headers (INTERFACE; needs C++17 or later);
#   qv::qv       the plug-in library, to load by $<TARGET_FILE:qv::qv>.
# The OS layer (host/os/) is the channel's own and is not installed: the
# public headers are exactly the headers directly in host/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(GLOB QV_PUBLIC_HEADERS RELATIVE ${PROJECT_SOURCE_DIR}/host CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/*.h)
# The headers include each other by sibling name, so they work wherever they
# lie; the channel's own sources keep including "host/known.h".
list(TRANSFORM QV_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/host/ OUTPUT_VARIABLE QV_PUBLIC_HEADER_FILES)

# The build tree offers the installed spelling too: include/qv/host/ in the
# build folder holds a link to each public header, and nothing else.
set(QV_BUILD_INCLUDEDIR ${PROJECT_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${QV_BUILD_INCLUDEDIR}/qv/host)
foreach(header IN LISTS QV_PUBLIC_HEADERS)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/host/${header} ${QV_BUILD_INCLUDEDIR}/qv/host/${header}
        SYMBOLIC COPY_ON_ERROR)
endforeach()

set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qv)

add_library(qv_public_headers INTERFACE)
add_library(qv::headers ALIAS qv_public_headers)
set_target_properties(qv_public_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(qv_public_headers INTERFACE
    $<BUILD_INTERFACE:${QV_BUILD_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(qv_public_headers INTERFACE cxx_std_17)
# Whoever takes the library also gets the declarations it is called through.
target_link_libraries(qv INTERFACE qv_public_headers)

install(TARGETS qv qv_public_headers EXPORT qvTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${QV_PUBLIC_HEADER_FILES} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qv/host)
install(EXPORT qvTargets NAMESPACE qv:: DESTINATION ${QV_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qvConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qvConfig.cmake
    INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the interfaces.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvConfig.cmake ${PROJECT_BINARY_DIR}/qvConfigVersion.cmake
    DESTINATION ${QV_INSTALL_CMAKEDIR})
