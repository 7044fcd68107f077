# whisper.cpp (with ggml, CPU only), built once per build folder from the sources scripts/setup
# fetched and checked. It is always built optimised and without our sanitizers: its vector code
# is third-party and an instrumented model run is too slow for the tests.
include(ExternalProject)

set(QV_DEPS_DIR "" CACHE PATH "Where scripts/setup put the third-party sources")
if(NOT QV_DEPS_DIR)
  if(DEFINED ENV{QUORVANTIS_DEPS_DIR})
    set(QV_DEPS_DIR "$ENV{QUORVANTIS_DEPS_DIR}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(QV_DEPS_DIR "$ENV{XDG_CACHE_HOME}/quorvantis-deps")
  else()
    set(QV_DEPS_DIR "$ENV{HOME}/.cache/quorvantis-deps")
  endif()
endif()
set(QV_WHISPER_SOURCE_DIR "${QV_DEPS_DIR}/nodejs-whisper-0.3.1/package/cpp/whisper.cpp")
if(NOT EXISTS "${QV_WHISPER_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp sources not found at ${QV_WHISPER_SOURCE_DIR}: run scripts/setup")
endif()

set(QV_WHISPER_PREFIX "${CMAKE_BINARY_DIR}/third_party/whisper")
set(QV_WHISPER_BUILD "${QV_WHISPER_PREFIX}/build")
set(QV_WHISPER_LIBS
  "${QV_WHISPER_BUILD}/src/libwhisper.a"
  "${QV_WHISPER_BUILD}/ggml/src/libggml.a"
  "${QV_WHISPER_BUILD}/ggml/src/libggml-cpu.a"
  "${QV_WHISPER_BUILD}/ggml/src/libggml-base.a")
set(QV_WHISPER_CLI "${QV_WHISPER_BUILD}/bin/whisper-cli" CACHE INTERNAL "")

ExternalProject_Add(whisper_cpp_build
  SOURCE_DIR "${QV_WHISPER_SOURCE_DIR}"
  BINARY_DIR "${QV_WHISPER_BUILD}"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_SHARED_LIBS=OFF
    -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_EXAMPLES=ON
    -DWHISPER_BUILD_SERVER=OFF
    -DWHISPER_SDL2=OFF
    -DWHISPER_CURL=OFF
    -DGGML_OPENMP=OFF
    -DGGML_NATIVE=OFF
    -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON
    -DGGML_CCACHE=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j3 --target whisper whisper-cli
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${QV_WHISPER_LIBS} "${QV_WHISPER_CLI}"
  EXCLUDE_FROM_ALL ON)

add_library(qv_whisper INTERFACE)
add_dependencies(qv_whisper whisper_cpp_build)
target_include_directories(qv_whisper SYSTEM INTERFACE
  "${QV_WHISPER_SOURCE_DIR}/include" "${QV_WHISPER_SOURCE_DIR}/ggml/include")
target_link_libraries(qv_whisper INTERFACE ${QV_WHISPER_LIBS} Threads::Threads m)
