# Window listing and capture. Included from tests/CMakeLists.txt.
set(_capture_tests ${CMAKE_CURRENT_LIST_DIR})

orvalith_add_test(test_media_capture_unit
  SOURCES ${_capture_tests}/capture_unit_test.cpp
  LIBS orvalith_media_capture orvalith_permissions orvalith_platform_fake
  LABELS media)

# Needs DISPLAY: an X server with a window manager (scripts/test.sh starts Xvfb and openbox).
orvalith_add_test(test_media_capture
  SOURCES ${_capture_tests}/x11_capture_test.cpp ${_capture_tests}/x11_test_window.cpp
          ${_capture_tests}/damage_history_test.cpp
  LIBS orvalith_media_capture orvalith_permissions orvalith_platform_x11_capture
       orvalith_platform_x11_input orvalith_engine PkgConfig::XCB PNG::PNG
  LABELS media x11)
