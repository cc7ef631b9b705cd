# Window listing and capture: the portable logic (the backends live under platform/). Included
# from media/CMakeLists.txt.
set(_capture_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(orvalith_media_capture STATIC
  ${_capture_dir}/window_capture.cpp
  ${_capture_dir}/window_enumerator.cpp
)
target_link_libraries(orvalith_media_capture PUBLIC orvalith_platform orvalith_support)
