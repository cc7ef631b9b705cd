# Window listing and capture: the portable logic, the permissions built on it, the X11 backend
# and the fake. Included from src/CMakeLists.txt (paths relative to this file).
set(_capture_dir ${CMAKE_CURRENT_LIST_DIR})
set(_src_dir ${CMAKE_CURRENT_LIST_DIR}/..)

# Global: the static libraries below carry these to consumers in other directories.
find_package(PNG REQUIRED)
set_target_properties(PNG::PNG PROPERTIES IMPORTED_GLOBAL TRUE)
pkg_check_modules(XCB_CAPTURE REQUIRED IMPORTED_TARGET GLOBAL
  xcb xcb-composite xcb-shm xcb-damage xcb-randr xcb-xfixes xcb-xtest)

add_library(orvalith_media_capture STATIC
  ${_capture_dir}/icon_encoder.cpp
  ${_capture_dir}/window_capture.cpp
  ${_capture_dir}/window_enumerator.cpp
)
target_link_libraries(orvalith_media_capture PUBLIC orvalith_media orvalith_support PRIVATE PNG::PNG)

add_library(orvalith_permissions STATIC ${_src_dir}/support/permissions.cpp)
target_link_libraries(orvalith_permissions PUBLIC orvalith_media_capture orvalith_support)

add_library(orvalith_platform_x11_capture STATIC
  ${_src_dir}/platform/x11/damage_history.cpp
  ${_src_dir}/platform/x11/x11_accessibility_probe.cpp
  ${_src_dir}/platform/x11/x11_connection.cpp
  ${_src_dir}/platform/x11/x11_screen_capture_service.cpp
  ${_src_dir}/platform/x11/x11_window_capturer.cpp
  ${_src_dir}/platform/x11/x11_window_stream.cpp
)
target_link_libraries(orvalith_platform_x11_capture
  PUBLIC orvalith_media_capture PRIVATE PkgConfig::XCB_CAPTURE)

add_library(orvalith_platform_fake_capture STATIC
  ${_src_dir}/platform/fake/fake_screen_capture_service.cpp
)
target_link_libraries(orvalith_platform_fake_capture PUBLIC orvalith_media_capture)
