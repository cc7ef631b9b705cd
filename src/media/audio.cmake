# System audio: capture over the audio source interface and the Opus encoder.
pkg_check_modules(ORVALITH_AUDIO_OPUS REQUIRED IMPORTED_TARGET opus)

add_library(orvalith_media_audio STATIC
  audio_capture.cpp
  opus_encoder.cpp
)
target_link_libraries(orvalith_media_audio PUBLIC orvalith_support PRIVATE PkgConfig::ORVALITH_AUDIO_OPUS)
