target_sources(zov_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/text_conversion.cpp
)
