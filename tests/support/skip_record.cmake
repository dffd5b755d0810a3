# What each skipped test said. ctest reads CTestCustom.cmake at the top of
# the build tree: it clears the record before a run and prints it after
# (support/skips); the tests write into it, as the environment tells them:
# a test given the properties ${skip_record} does. A test whose tool is
# missing runs `sh ${skips} skip NAME REASON`.
set(skips ${CMAKE_CURRENT_LIST_DIR}/skips)
set(skipped ${CMAKE_CURRENT_BINARY_DIR}/skipped)
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
  "set(CTEST_CUSTOM_PRE_TEST \"sh \\\"${skips}\\\" clear \\\"${skipped}\\\"\")\n"
  "set(CTEST_CUSTOM_POST_TEST \"sh \\\"${skips}\\\" report \\\"${skipped}\\\"\")\n")
set(skip_record ENVIRONMENT ID3STAMP_SKIPPED=${skipped})
