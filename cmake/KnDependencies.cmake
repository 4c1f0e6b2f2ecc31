# Every third-party dependency, found once here; modules link the imported targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(Bullet REQUIRED)
find_package(Boost REQUIRED COMPONENTS system filesystem)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc)

if(NOT TARGET SDL2::SDL2)
  add_library(SDL2::SDL2 INTERFACE IMPORTED)
  set_target_properties(SDL2::SDL2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${SDL2_INCLUDE_DIRS}"
    INTERFACE_LINK_LIBRARIES "${SDL2_LIBRARIES}")
endif()

add_library(kn_bullet INTERFACE)
target_include_directories(kn_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIRS})
target_link_libraries(kn_bullet INTERFACE ${BULLET_LIBRARIES})

if(KN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
