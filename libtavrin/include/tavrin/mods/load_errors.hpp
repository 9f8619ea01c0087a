#pragma once
// Results of loading mods for a game, with their fixed texts: one ModLoadError per mod,
// and the CodeModLoadError of a step that loads a mod's code.
#include <cstdint>
#include <string>

namespace tavrin::mods {

enum class ModLoadError : int32_t {
    Good = 0,
    InvalidGame = 1,
    NeedsNewerVersion = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    CodeLoadFailed = 5,
    RomPatchConflict = 6,
    InvalidRomPatch = 7,
};

enum class CodeModLoadError : int32_t {
    Good = 0,
    InternalError = 1,
    HasSymsButNoBinary = 2,
    HasBinaryButNoSyms = 3,
    InvalidSymbolFile = 4,
    MissingDependencyInManifest = 5,
    FailedToLoadOfflineLibrary = 6,
    FailedToLoadNativeLibrary = 7,
    FailedToFindNativeExport = 8,
    TranslationFailed = 9,
    InvalidReferenceSymbol = 10,
    InvalidImport = 11,
    InvalidCallbackEvent = 12,
    InvalidFunctionReplacement = 13,
    HooksUnavailable = 14,
    InvalidHook = 15,
    CannotBeHooked = 16,
    FailedToFindReplacement = 17,
    BaseTavrinConflict = 18,
    ModConflict = 19,
    DuplicateExport = 20,
    OfflineModHookedByOther = 21,
    NoSpecifiedApiVersion = 22,
    UnsupportedApiVersion = 23,
};

// Values outside the table give "Unknown mod loading error <value>".
std::string error_message(ModLoadError error);
// Values outside the table give "Unknown code mod loading error <value>".
std::string error_message(CodeModLoadError error);

// One element of a load's result list.
struct ModLoadErrorDetails {
    std::string mod_id; // the failing mod (a game's mod game id when that is not registered)
    ModLoadError error = ModLoadError::Good;
    std::string error_param; // the detail; empty when there is nothing to add
};

// A failed code step as the mod's error: CodeLoadFailed, with the code error's text as
// detail, followed by a colon and the step's own detail when it has one.
ModLoadErrorDetails code_load_failure(const std::string& mod_id, CodeModLoadError error,
                                      const std::string& step_detail);

} // namespace tavrin::mods
