# Shaders compiled to SPIR-V by glslc at build time and embedded in a target.
#
# tavrin_embed_shader(<target> SOURCE <file> STAGE <vert|frag|comp|geom|...> ENTRY <name>
#                     SYMBOL <name> [NAMESPACE <namespace>] [DEFINES <NAME[=VALUE]>...]
#                     [LANGUAGE <glsl|hlsl>] [RASTER_TEMPLATE])
# Compiles SOURCE (HLSL when it ends in .hlsl or LANGUAGE says so, else GLSL) for STAGE with
# entry point ENTRY and the preprocessor DEFINES (variants of one source), and adds to <target>
# the definitions of `const uint32_t SYMBOL[]` (the SPIR-V words) and `const size_t SYMBOLSize`
# (their size in bytes) in NAMESPACE. The steps: glslc --target-env=vulkan1.1 -O; spirv-opt
# --strip-debug; for GLSL, whose entry point glslc always names "main", the entry point is
# renamed to ENTRY; spirv-val --target-env vulkan1.1; with RASTER_TEMPLATE, the renderer's SPIR-V
# reader must accept the module (lumo_spirv_check), since it specialises it at run time. Any
# failure fails the build. The final module stays in the build tree as
# <binary dir>/shaders/SYMBOL.spv for tools to read.
find_program(GLSLC glslc REQUIRED)
find_program(SPIRV_OPT spirv-opt REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
find_program(SPIRV_DIS spirv-dis REQUIRED)
find_program(SPIRV_AS spirv-as REQUIRED)
set(TAVRIN_SHADER_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/shaders")

function(tavrin_embed_shader target)
  cmake_parse_arguments(S "RASTER_TEMPLATE" "SOURCE;STAGE;ENTRY;SYMBOL;NAMESPACE;LANGUAGE" "DEFINES" ${ARGN})
  foreach(required SOURCE STAGE ENTRY SYMBOL)
    if(NOT S_${required})
      message(FATAL_ERROR "tavrin_embed_shader(${target}): ${required} is missing")
    endif()
  endforeach()
  get_filename_component(source "${S_SOURCE}" ABSOLUTE)
  get_filename_component(extension "${source}" LAST_EXT)
  set(language "${S_LANGUAGE}")
  if(NOT language)
    if(extension STREQUAL ".hlsl")
      set(language hlsl)
    else()
      set(language glsl)
    endif()
  endif()
  if(NOT language MATCHES "^(glsl|hlsl)$")
    message(FATAL_ERROR "tavrin_embed_shader(${S_SYMBOL}): LANGUAGE must be glsl or hlsl, not ${language}")
  endif()

  set(compile_flags)
  if(language STREQUAL "hlsl")
    list(APPEND compile_flags -x hlsl -fentry-point=${S_ENTRY})
  else()
    list(APPEND compile_flags -x glsl)
  endif()
  foreach(define ${S_DEFINES})
    list(APPEND compile_flags -D${define})
  endforeach()

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/shaders")
  set(spv "${dir}/${S_SYMBOL}.spv")
  set(words "${dir}/${S_SYMBOL}.inc")
  set(definition "${dir}/${S_SYMBOL}.cpp")
  set(work "${dir}/${S_SYMBOL}.work")

  set(entry_step)
  if(language STREQUAL "glsl")
    set(entry_step COMMAND ${CMAKE_COMMAND} -DSPIRV_DIS=${SPIRV_DIS} -DSPIRV_AS=${SPIRV_AS}
                           -DINPUT=${work}.stripped.spv -DOUTPUT=${work}.spv -DENTRY=${S_ENTRY}
                           -P "${TAVRIN_SHADER_SCRIPTS}/rename_entry.cmake")
  else()
    set(entry_step COMMAND ${CMAKE_COMMAND} -E copy "${work}.stripped.spv" "${work}.spv")
  endif()
  set(template_step)
  set(template_depends)
  if(S_RASTER_TEMPLATE)
    set(template_step COMMAND $<TARGET_FILE:lumo_spirv_check> "${work}.spv")
    set(template_depends lumo_spirv_check)
  endif()

  # The kept module and the words are written last, so that a failed check leaves the shader
  # out of date.
  add_custom_command(OUTPUT "${spv}" "${words}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${GLSLC} ${compile_flags} -fshader-stage=${S_STAGE} --target-env=vulkan1.1 -O
            -MD -MF "${spv}.d" -MT "${spv}" -o "${work}.raw.spv" "${source}"
    COMMAND ${SPIRV_OPT} --strip-debug "${work}.raw.spv" -o "${work}.stripped.spv"
    ${entry_step}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.1 "${work}.spv"
    ${template_step}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${work}.spv -DOUTPUT=${words} -P "${TAVRIN_SHADER_SCRIPTS}/spirv_to_inc.cmake"
    COMMAND ${CMAKE_COMMAND} -E copy "${work}.spv" "${spv}"
    DEPENDS "${source}" "${TAVRIN_SHADER_SCRIPTS}/rename_entry.cmake"
            "${TAVRIN_SHADER_SCRIPTS}/spirv_to_inc.cmake" ${template_depends}
    DEPFILE "${spv}.d"
    COMMENT "Compiling shader ${S_SYMBOL}"
    VERBATIM)
  set(open "")
  set(close "")
  if(S_NAMESPACE)
    set(open "namespace ${S_NAMESPACE} {\n")
    set(close "} // namespace ${S_NAMESPACE}\n")
  endif()
  string(REPLACE ";" " " define_text "${S_DEFINES}")
  if(define_text)
    set(define_text ", defines ${define_text}")
  endif()
  file(CONFIGURE OUTPUT "${definition}" CONTENT
"// Generated from ${S_SOURCE} (${S_STAGE}, entry ${S_ENTRY}${define_text}).
#include <cstddef>
#include <cstdint>
${open}extern const uint32_t ${S_SYMBOL}[];
const uint32_t ${S_SYMBOL}[] =
#include \"${S_SYMBOL}.inc\"
;
extern const size_t ${S_SYMBOL}Size;
const size_t ${S_SYMBOL}Size = sizeof(${S_SYMBOL});
${close}")
  target_sources(${target} PRIVATE "${words}" "${definition}")
endfunction()
