# Shaders compiled to SPIR-V by glslc at build time and embedded in a target.
#
# tavrin_embed_shader(<target> SOURCE <file> STAGE <vert|frag|comp|geom|...> ENTRY <name>
#                     SYMBOL <name> [NAMESPACE <namespace>])
# Compiles SOURCE (HLSL when it ends in .hlsl, else GLSL) for STAGE with entry point ENTRY and
# adds to <target> the definitions of `const uint32_t SYMBOL[]` (the SPIR-V words) and
# `const size_t SYMBOLSize` (their size in bytes) in NAMESPACE. GLSL entry points are always
# "main" in the module, whatever ENTRY says.
find_program(GLSLC glslc REQUIRED)

function(tavrin_embed_shader target)
  cmake_parse_arguments(S "" "SOURCE;STAGE;ENTRY;SYMBOL;NAMESPACE" "" ${ARGN})
  get_filename_component(source "${S_SOURCE}" ABSOLUTE)
  get_filename_component(extension "${source}" LAST_EXT)
  set(language_flags)
  if(extension STREQUAL ".hlsl")
    set(language_flags -x hlsl -fentry-point=${S_ENTRY})
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/shaders")
  set(words "${dir}/${S_SYMBOL}.inc")
  set(definition "${dir}/${S_SYMBOL}.cpp")
  add_custom_command(OUTPUT "${words}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${GLSLC} ${language_flags} -fshader-stage=${S_STAGE} --target-env=vulkan1.1 -O
            -mfmt=c -MD -MF "${words}.d" -o "${words}" "${source}"
    DEPENDS "${source}"
    DEPFILE "${words}.d"
    COMMENT "Compiling shader ${S_SYMBOL}"
    VERBATIM)
  set(open "")
  set(close "")
  if(S_NAMESPACE)
    set(open "namespace ${S_NAMESPACE} {\n")
    set(close "} // namespace ${S_NAMESPACE}\n")
  endif()
  file(CONFIGURE OUTPUT "${definition}" CONTENT
"// Generated from ${S_SOURCE} (${S_STAGE}, entry ${S_ENTRY}).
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
