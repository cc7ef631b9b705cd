# Video pipeline tests: Annex B, the encoder over a fake and over real libx264 (decoded back with
# libavcodec), BGRA to I420, the sharpening pass and the scaler.
pkg_check_modules(ORVALITH_TEST_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
orvalith_add_test(test_media_video
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/annex_b_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bgra_to_i420_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_rate_governor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/h264_test_decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_encoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_encoder_x264_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x264_encoder_test.cpp
  LIBS orvalith_media_video orvalith_platform_x264 orvalith_test_common
       PkgConfig::ORVALITH_TEST_AVCODEC
  LABELS media)
orvalith_add_test(test_media_cas
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cas_processor_test.cpp
  LIBS orvalith_media_video
  LABELS media)
orvalith_add_test(test_media_scaler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_scaler_test.cpp
  LIBS orvalith_media_video
  LABELS media)
