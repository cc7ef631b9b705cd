# System audio: capture (fake and real PulseAudio server) and the Opus encoder.
pkg_check_modules(ORVALITH_TEST_OPUS REQUIRED IMPORTED_TARGET opus)

orvalith_add_test(test_media_audio
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_capture_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opus_encoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/private_sound_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse_audio_capture_test.cpp
  LIBS orvalith_media_audio orvalith_platform_pulse orvalith_platform_fake
    PkgConfig::ORVALITH_TEST_OPUS
  LABELS media audio)
