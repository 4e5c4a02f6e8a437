zov_add_gtest(common_text_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/core/common/text_conversion_test.cpp)
