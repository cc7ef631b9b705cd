# Scaling, sharpening pass and video encoder, over the H.264 encoder interface.
add_library(orvalith_media_video STATIC
  ${CMAKE_CURRENT_LIST_DIR}/annex_b.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bgra_to_i420.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bgra_to_i420_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cas_processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_rate_governor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_scaler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/row_thread_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_encoder.cpp
)
target_link_libraries(orvalith_media_video PUBLIC orvalith_platform orvalith_support)
# sqrt without errno, so that the sharpening loop vectorises.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/cas_processor.cpp APPEND PROPERTY COMPILE_OPTIONS -fno-math-errno)
orvalith_hot_path(${CMAKE_CURRENT_LIST_DIR}/cas_processor.cpp ${CMAKE_CURRENT_LIST_DIR}/annex_b.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/bgra_to_i420.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/bgra_to_i420_avx2.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/frame_scaler.cpp)
