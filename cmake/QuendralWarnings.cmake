# Warnings for the project's own sources only; JUCE's module sources keep their own level.
add_library(quendral_warnings INTERFACE)
target_compile_options(quendral_warnings INTERFACE -Wall -Wextra)
