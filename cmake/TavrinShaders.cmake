# Shaders compiled to SPIR-V by glslc at build time and embedded in a target.
#
# tavrin_embed_shader(<target> SOURCE <file> STAGE <vert|frag|comp|geom|...> ENTRY <name>
#                     SYMBOL <name> [NAMESPACE <namespace>] [DEFINES <NAME[=VALUE]>...]
#                     [LANGUAGE <glsl|hlsl>] [INCLUDE_DIRECTORIES <dir>...] [RASTER_TEMPLATE])
# Compiles SOURCE (HLSL when it ends in .hlsl or LANGUAGE says so, else GLSL) for STAGE with
# entry point ENTRY, the preprocessor DEFINES (variants of one source) and the #include search
# INCLUDE_DIRECTORIES, and adds to <target>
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
set(TAVRIN_SHADERS_FROM "" CACHE PATH
  "Another build folder of this source tree whose compiled shaders this one copies instead of compiling them again (it must be built first; `./dev test` points the fuzz tree at build/)")

function(tavrin_embed_shader target)
  cmake_parse_arguments(S "RASTER_TEMPLATE" "SOURCE;STAGE;ENTRY;SYMBOL;NAMESPACE;LANGUAGE"
                        "DEFINES;INCLUDE_DIRECTORIES" ${ARGN})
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
  foreach(include_dir ${S_INCLUDE_DIRECTORIES})
    get_filename_component(include_dir "${include_dir}" ABSOLUTE)
    list(APPEND compile_flags -I${include_dir})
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

  if(TAVRIN_SHADERS_FROM)
    # Another build tree of the same sources compiled and checked this module already (the
    # output depends only on the source and the SPIR-V tools, not on the C++ compiler or its
    # flags): copy its results.
    file(RELATIVE_PATH relative "${PROJECT_BINARY_DIR}" "${dir}")
    set(from "${TAVRIN_SHADERS_FROM}/${relative}")
    file(MAKE_DIRECTORY "${dir}")
    add_custom_command(OUTPUT "${spv}" "${words}"
      COMMAND ${CMAKE_COMMAND} -E copy "${from}/${S_SYMBOL}.spv" "${from}/${S_SYMBOL}.inc" "${dir}"
      DEPENDS "${from}/${S_SYMBOL}.spv" "${from}/${S_SYMBOL}.inc"
      COMMENT "Copying shader ${S_SYMBOL} from ${TAVRIN_SHADERS_FROM}"
      VERBATIM)
  else()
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
  endif()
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

# tavrin_embed_shader_bank(<target> MANIFEST <file.json> NAMESPACE <namespace> HEADER <include path>
#                          [INCLUDE_DIRECTORIES <dir>...])
# Embeds every shader a manifest lists and generates the bank's header: the declarations of
# each shader's words and size in NAMESPACE, and `bank`/`bankCount`, a table of every module
# (symbol, words, size in bytes, entry point, stage) in manifest order. The manifest is
#   {"shaders": [{"symbol": "...", "source": "file, relative to the manifest", "stage": "comp",
#                 "entry": "CSMain", "language": "glsl", "defines": ["NAME=VALUE"],
#                 "template": false}, ...]}
# with "defines" and "template" (a raster template, see RASTER_TEMPLATE) optional.
function(tavrin_embed_shader_bank target)
  cmake_parse_arguments(B "" "MANIFEST;NAMESPACE;HEADER" "INCLUDE_DIRECTORIES" ${ARGN})
  get_filename_component(manifest "${B_MANIFEST}" ABSOLUTE)
  get_filename_component(base "${manifest}" DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
  file(READ "${manifest}" json)
  string(JSON count LENGTH "${json}" shaders)
  if(count EQUAL 0)
    message(FATAL_ERROR "${manifest} lists no shader")
  endif()
  math(EXPR last "${count} - 1")
  set(declarations "")
  set(entries "")
  set(symbols "")
  foreach(i RANGE ${last})
    foreach(key symbol source stage entry language)
      string(JSON ${key} ERROR_VARIABLE error GET "${json}" shaders ${i} ${key})
      if(error)
        message(FATAL_ERROR "${manifest}: shader ${i} has no \"${key}\"")
      endif()
    endforeach()
    if(symbol IN_LIST symbols)
      message(FATAL_ERROR "${manifest}: the symbol ${symbol} is listed twice")
    endif()
    list(APPEND symbols ${symbol})
    set(defines)
    string(JSON define_count ERROR_VARIABLE error LENGTH "${json}" shaders ${i} defines)
    if(NOT error AND define_count GREATER 0)
      math(EXPR last_define "${define_count} - 1")
      foreach(d RANGE ${last_define})
        string(JSON define GET "${json}" shaders ${i} defines ${d})
        list(APPEND defines "${define}")
      endforeach()
    endif()
    set(template_flag)
    string(JSON is_template ERROR_VARIABLE error GET "${json}" shaders ${i} template)
    if(NOT error AND is_template)
      set(template_flag RASTER_TEMPLATE)
    endif()
    tavrin_embed_shader(${target} SOURCE "${base}/${source}" STAGE ${stage} ENTRY ${entry} SYMBOL ${symbol}
                        NAMESPACE ${B_NAMESPACE} LANGUAGE ${language} DEFINES ${defines}
                        INCLUDE_DIRECTORIES ${B_INCLUDE_DIRECTORIES} ${template_flag})
    string(APPEND declarations "extern const uint32_t ${symbol}[];\nextern const size_t ${symbol}Size;\n")
    string(APPEND entries "    {\"${symbol}\", ${symbol}, ${symbol}Size, \"${entry}\", \"${stage}\"},\n")
  endforeach()

  set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/include")
  file(CONFIGURE OUTPUT "${include_dir}/${B_HEADER}" CONTENT
"#pragma once
// Generated from ${B_MANIFEST}: the embedded shader bank.
#include <cstddef>
#include <cstdint>

namespace ${B_NAMESPACE} {

${declarations}
struct EmbeddedShader {
    const char* symbol;
    const uint32_t* words;
    size_t size; // In bytes.
    const char* entry;
    const char* stage;
};

// Every module of the manifest, in its order.
extern const EmbeddedShader bank[];
extern const size_t bankCount;

} // namespace ${B_NAMESPACE}
")
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/shader_bank_table.cpp" CONTENT
"// Generated from ${B_MANIFEST}.
#include \"${B_HEADER}\"

namespace ${B_NAMESPACE} {

const EmbeddedShader bank[] = {
${entries}};
const size_t bankCount = ${count};

} // namespace ${B_NAMESPACE}
")
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/shader_bank_table.cpp")
  target_include_directories(${target} PUBLIC "${include_dir}")
endfunction()
