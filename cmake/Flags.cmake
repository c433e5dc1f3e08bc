# Float arithmetic is part of the behaviour: the compiler may neither contract
# a*b+c into one rounding nor reorder float sums.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                    -ffp-contract=off -fno-fast-math)
# Errors only where the project tests itself: another compiler's new warning
# must not break a user's build.
if(WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-associative-math -fno-reciprocal-math -fsigned-zeros -ftrapping-math)
endif()

if(SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
