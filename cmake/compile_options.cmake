# The language standard and warnings that every target of the project
# compiles with, in the main tree and in the host half of the Windows tree.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

option(COUNTDOWN_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic)
if(COUNTDOWN_WERROR)
  add_compile_options(-Werror)
endif()

# No path of the build machine in what is built: two clones at different
# paths give the same bytes.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
