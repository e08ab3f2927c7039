# Shared warning and sanitizer settings, applied through an interface target.
add_library(vestrane_settings INTERFACE)
target_compile_options(vestrane_settings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
# One section per function and object, so that the static program can leave
# out what it never reaches (--gc-sections in src/CMakeLists.txt).
target_compile_options(vestrane_settings INTERFACE -ffunction-sections -fdata-sections)
if(VESTRANE_WERROR)
  target_compile_options(vestrane_settings INTERFACE -Werror)
endif()
if(VESTRANE_SANITIZE)
  target_compile_options(vestrane_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(vestrane_settings INTERFACE -fsanitize=address,undefined)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
