// Texts of the load results.
#include "tavrin/mods/load_errors.hpp"

namespace tavrin::mods {

// Known values return from inside the switch. With no default label, compilers that check switches
// over enums can point out a value that was added without a text. Any other number reaches the
// last line: 99 gives "Unknown mod loading error 99".
std::string error_message(ModLoadError error) {
    switch (error) {
    case ModLoadError::Good:
        return "Good";
    case ModLoadError::InvalidGame:
        return "Invalid game";
    case ModLoadError::NeedsNewerVersion:
        return "Mod requires a newer version of this project";
    case ModLoadError::MissingDependency:
        return "Missing dependency";
    case ModLoadError::WrongDependencyVersion:
        return "Wrong dependency version";
    case ModLoadError::CodeLoadFailed:
        return "Failed to load mod code";
    case ModLoadError::RomPatchConflict:
        return "ROM patch mod conflict";
    case ModLoadError::InvalidRomPatch:
        return "Invalid ROM patch";
    }
    // A scoped enum does not convert to a number by itself, so std::to_string needs the cast.
    return "Unknown mod loading error " + std::to_string(static_cast<int32_t>(error));
}

// These texts become the start of a longer detail: code_load_failure and the hook collector append
// to them, so they carry no closing punctuation.
std::string error_message(CodeModLoadError error) {
    switch (error) {
    case CodeModLoadError::Good:
        return "Good";
    // Hook retranslation reports this when building the live code fails or a patch function entry
    // cannot be looked up.
    case CodeModLoadError::InternalError:
        return "Code mod loading internal error";
    case CodeModLoadError::HasSymsButNoBinary:
        return "Mod has a symbol file but no binary file";
    case CodeModLoadError::HasBinaryButNoSyms:
        return "Mod has a binary file but no symbol file";
    case CodeModLoadError::InvalidSymbolFile:
        return "Failed to parse mod symbol file";
    case CodeModLoadError::MissingDependencyInManifest:
        return "Dependency is present in mod symbols but not in the manifest";
    case CodeModLoadError::FailedToLoadOfflineLibrary:
        return "Failed to load offline mod library";
    case CodeModLoadError::FailedToLoadNativeLibrary:
        return "Failed to load mod library";
    case CodeModLoadError::FailedToFindNativeExport:
        return "Failed to find native export";
    case CodeModLoadError::TranslationFailed:
        return "Failed to tavrinile mod";
    case CodeModLoadError::InvalidReferenceSymbol:
        return "Reference symbol does not exist";
    case CodeModLoadError::InvalidImport:
        return "Imported function not found";
    case CodeModLoadError::InvalidCallbackEvent:
        return "Event for callback not found";
    case CodeModLoadError::InvalidFunctionReplacement:
        return "Function to be replaced does not exist";
    case CodeModLoadError::HooksUnavailable:
        return "Function hooks are currently unavailable in this project";
    // While hooks are collected, this covers both an unknown section and an unknown function
    // within a known section.
    case CodeModLoadError::InvalidHook:
        return "Function to be hooked does not exist";
    // Unlike the case above, the function was found, but its recorded ROM length is 0.
    case CodeModLoadError::CannotBeHooked:
        return "Function is not hookable";
    case CodeModLoadError::FailedToFindReplacement:
        return "Failed to find replacement function";
    case CodeModLoadError::BaseTavrinConflict:
        return "Attempted to replace a function that's been patched by the base tavrin";
    case CodeModLoadError::ModConflict:
        return "Conflicts with other mod";
    case CodeModLoadError::DuplicateExport:
        return "Duplicate exports in mod";
    case CodeModLoadError::OfflineModHookedByOther:
        return "Offline tavriniled mod has a function hooked by another mod";
    case CodeModLoadError::NoSpecifiedApiVersion:
        return "Mod DLL does not specify an API version";
    case CodeModLoadError::UnsupportedApiVersion:
        return "Mod DLL has an unsupported API version";
    }
    // The wording differs from the other overload's by the word "code", which tells the two number
    // ranges apart in a report.
    return "Unknown code mod loading error " + std::to_string(static_cast<int32_t>(error));
}

// The general error is fixed to CodeLoadFailed, so the specific cause survives only in the text.
// InvalidImport with the step detail "foo" gives "Imported function not found:foo", with no space
// after the colon.
ModLoadErrorDetails code_load_failure(const std::string& mod_id, CodeModLoadError error,
                                      const std::string& step_detail) {
    std::string detail = error_message(error);
    // An empty step detail adds nothing, so the text does not end in a bare colon.
    if (!step_detail.empty()) detail += ":" + step_detail;
    return {mod_id, ModLoadError::CodeLoadFailed, std::move(detail)};
}

} // namespace tavrin::mods
