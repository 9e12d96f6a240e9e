# The `docs` target: the reference of the public headers, made by Doxygen.
# Every public name must be documented; any warning fails the target.
find_package(Doxygen)
if(DOXYGEN_FOUND)
    set(DOXYGEN_PROJECT_NAME Norvak)
    set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
    set(DOXYGEN_PROJECT_BRIEF "Tamper-evident electronic records in encrypted SQLite files")
    set(DOXYGEN_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/docs)
    set(DOXYGEN_GENERATE_LATEX NO)
    set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
    set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
    set(DOXYGEN_WARN_NO_PARAMDOC NO)
    set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
    set(DOXYGEN_QUIET YES)
    set(DOXYGEN_FULL_PATH_NAMES NO)
    # The export macro is an attribute, not part of a name.
    set(DOXYGEN_ENABLE_PREPROCESSING YES)
    set(DOXYGEN_MACRO_EXPANSION YES)
    set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
    set(DOXYGEN_PREDEFINED NORVAK_EXPORT=)
    set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/README.md)
    doxygen_add_docs(docs
        ${PROJECT_SOURCE_DIR}/Norvak/library/include/norvak
        ${PROJECT_BINARY_DIR}/Norvak/library/include/norvak/Version.h
        ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/SECURITY.md
        COMMENT "Building the API reference in ${CMAKE_BINARY_DIR}/docs")
endif()
