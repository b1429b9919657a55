# The libraries Zelv Audio is built with, all from Debian packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(TBB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f fftw3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)

# BLAKE3: the reference C implementation as Debian ships it in its Rust crate
# sources, built here with its x86-64 assembly; the CPU is chosen at run time.
file(GLOB blake3_dirs /usr/share/cargo/registry/blake3-*/c)
if(NOT blake3_dirs)
  message(FATAL_ERROR "BLAKE3 sources not found: install librust-blake3-dev (scripts/setup does).")
endif()
list(SORT blake3_dirs COMPARE NATURAL)
list(GET blake3_dirs -1 BLAKE3_DIR)
add_library(blake3 STATIC
  ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c
  ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES C_COMPILER_LAUNCHER "" POSITION_INDEPENDENT_CODE ON)

# OpenCV's dnn module has no CMake config in Debian: found by path.
find_path(OPENCV_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4)
find_library(OPENCV_DNN_LIB opencv_dnn)
find_library(OPENCV_CORE_LIB opencv_core)
if(OPENCV_INCLUDE_DIR AND OPENCV_DNN_LIB AND OPENCV_CORE_LIB)
  add_library(quor_opencv INTERFACE)
  target_include_directories(quor_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(quor_opencv INTERFACE ${OPENCV_DNN_LIB} ${OPENCV_CORE_LIB})
endif()
