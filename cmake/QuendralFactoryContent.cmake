# Factory content: the presets archive (written at configure time from the readable preset
# sources), the factory samples and impulse responses (synthesised at build time into the build
# folder) and the target that installs them into the user's content folder.

# The scripts need numpy, which scripts/install-deps.sh installs for the system interpreter; a
# python3 earlier on PATH (a virtual environment, pyenv) may lack it.
find_program(QUENDRAL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUENDRAL_PYTHON)
    find_program(QUENDRAL_PYTHON NAMES python3 REQUIRED)
endif()
execute_process(COMMAND "${QUENDRAL_PYTHON}" -c "import numpy" RESULT_VARIABLE quendral_numpy_missing
                OUTPUT_QUIET ERROR_QUIET)
if(quendral_numpy_missing)
    message(FATAL_ERROR "${QUENDRAL_PYTHON} has no numpy; run scripts/install-deps.sh")
endif()

set(quendral_content_scripts "${PROJECT_SOURCE_DIR}/resources/factory-content")
set(quendral_synthesiser "${quendral_content_scripts}/synthesise.py")
set(quendral_content_installer "${quendral_content_scripts}/install.py")
set(quendral_factory_content_folder "${CMAKE_BINARY_DIR}/factory-content")

# The archive is rewritten only when its bytes change, so the embedded resources rebuild only then.
set(quendral_preset_folder "${PROJECT_SOURCE_DIR}/resources/factory-presets")
file(GLOB quendral_preset_sources CONFIGURE_DEPENDS "${quendral_preset_folder}/*.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${quendral_preset_sources} "${quendral_preset_folder}/build-archive.py" "${quendral_synthesiser}")
set(quendral_preset_archive "${CMAKE_BINARY_DIR}/source/resources/Quendral-Vanta-FactoryPresets.zip")
execute_process(
    COMMAND "${QUENDRAL_PYTHON}" "${quendral_preset_folder}/build-archive.py" --archive "${quendral_preset_archive}"
    RESULT_VARIABLE quendral_archive_result)
if(NOT quendral_archive_result EQUAL 0)
    message(FATAL_ERROR "Could not build the factory presets archive")
endif()

set(quendral_factory_content_stamp "${quendral_factory_content_folder}/.synthesised")
add_custom_command(
    OUTPUT "${quendral_factory_content_stamp}"
    COMMAND "${QUENDRAL_PYTHON}" "${quendral_synthesiser}" --output "${quendral_factory_content_folder}"
            --stamp "${quendral_factory_content_stamp}"
    DEPENDS "${quendral_synthesiser}"
    COMMENT "Synthesising the factory samples and impulse responses"
    VERBATIM)
add_custom_target(quendral_factory_content ALL DEPENDS "${quendral_factory_content_stamp}")

add_custom_target(quendral_install_content
    COMMAND "${QUENDRAL_PYTHON}" "${quendral_content_installer}" --source "${quendral_factory_content_folder}"
    DEPENDS quendral_factory_content
    COMMENT "Installing the factory samples and impulse responses"
    VERBATIM)
