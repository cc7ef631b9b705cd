# Whole-pipeline and glass-to-glass tools (bench/glass_to_glass.sh runs the latter).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
orvalith_add_bench(bench_pipeline SOURCES bench_pipeline.cpp ${CMAKE_SOURCE_DIR}/tests/media/x11_test_window.cpp
  ${CMAKE_SOURCE_DIR}/tests/wayland/fixture_window.cpp
  LIBS orvalith_media_capture orvalith_platform_x11_capture orvalith_platform_wlroots orvalith_media_video orvalith_platform_x264 orvalith_transport nlohmann_json::nlohmann_json PkgConfig::XCB)
target_include_directories(bench_pipeline PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
target_compile_definitions(bench_pipeline PRIVATE
  ORVALITH_WAYLAND_FIXTURE="${CMAKE_SOURCE_DIR}/tests/wayland/fixture_window.py")
orvalith_add_bench(flip_window SOURCES flip_window.cpp ${CMAKE_SOURCE_DIR}/tests/media/x11_test_window.cpp
  LIBS PkgConfig::XCB)
orvalith_add_bench(flip_reader SOURCES flip_reader.cpp LIBS PkgConfig::BENCH_AV)
orvalith_add_bench(host_flip_reader SOURCES host_flip_reader.cpp LIBS orvalith_client_core)
