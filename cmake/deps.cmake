# Every third-party dependency is found here once; folders link the imported targets.
if(WIN32)
  # nlohmann-json is header-only; expose just its folder to the cross compiler
  # (the rest of /usr/include belongs to the host's C library).
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xinc)
  file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/xinc/nlohmann SYMBOLIC)
  add_library(vt_json INTERFACE)
  target_include_directories(vt_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/xinc)
  return()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(mimalloc REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(GL REQUIRED IMPORTED_TARGET gl)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(GST_RTSP_SERVER REQUIRED IMPORTED_TARGET gstreamer-rtsp-server-1.0)

find_library(YUV_LIBRARY yuv REQUIRED)
add_library(vt_yuv INTERFACE)
target_link_libraries(vt_yuv INTERFACE ${YUV_LIBRARY})

find_library(ASTROMETRY_LIBRARY astrometry REQUIRED)
add_library(vt_astrometry INTERFACE)
target_include_directories(vt_astrometry SYSTEM INTERFACE /usr/include/astrometry)
target_link_libraries(vt_astrometry INTERFACE ${ASTROMETRY_LIBRARY} PkgConfig::CFITSIO)

add_library(vt_json INTERFACE)
target_link_libraries(vt_json INTERFACE nlohmann_json::nlohmann_json)

add_library(vt_queues INTERFACE)
target_include_directories(vt_queues SYSTEM INTERFACE /usr/include/concurrentqueue /usr/include/readerwriterqueue)
