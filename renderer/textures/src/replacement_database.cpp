// The replacement database: JSON reading and writing, the hash index, the hash texts and
// the resolution of operations and shifts through defaults and wildcard filters.
#include "Lumo/replacement_database.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace Lumo {

using json = nlohmann::json;

namespace {

// Reads and writes a replacement database as JSON, finds its textures by hash and resolves their
// operations and shifts. The JSON library calls the from_json overloads for nested types; absent
// members take defaults, and the database overload finishes by building the hash index. That index
// maps numeric hashes to positions in the texture list, so code that changes the list must keep
// the two in step. A texture's own operation or shift applies unless it is Auto, when the filters
// decide, or the configured default if none match.
constexpr const char* AutoPathTexts[] = {"lumo", "rice"};
// Row positions are the enumerators' values: textOf indexes by them and readEnumeration casts a
// position back, so rows and enumerators must change together.
constexpr const char* OperationTexts[] = {"preload", "stream", "stall", "auto"};
constexpr const char* ShiftTexts[] = {"none", "half", "auto"};

template <size_t N> const char* textOf(const char* const (&table)[N], uint32_t value) {
    return value < N ? table[value] : table[0];
}

// The first row whose text equals the value; a value equal to no text (another text,
// another letter case, a number, null) reads as the first row.
template <typename Enum, size_t N> Enum readEnumeration(const json& value, const char* const (&table)[N]) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (size_t i = 0; i < N; i++) {
            if (text == table[i]) return static_cast<Enum>(i);
        }
    }
    return static_cast<Enum>(0);
}

// Numbers keep 32 bits: integers their low bits, floats truncated toward zero to a signed
// 32-bit value (NaN and values out of range give -2^31), booleans 1 and 0. The float case
// is converted explicitly: the library's own cast is undefined for out-of-range values.
uint32_t readNumber(const json& value) {
    // Negative integers wrap and large ones lose their high bits: -1 gives 4294967295, and
    // 4294967297 gives 1.
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return static_cast<uint32_t>(value.get<uint64_t>());
    case json::value_t::number_integer:
        return static_cast<uint32_t>(value.get<int64_t>());
    case json::value_t::number_float: {
        const double number = value.get<double>();
        // The bounds allow for truncation: -2147483648.9 still truncates to the smallest int32_t,
        // so the lower limit lies one further out.
        if (std::isnan(number) || number <= -2147483649.0 || number >= 2147483648.0) return 0x80000000u;
        return static_cast<uint32_t>(static_cast<int32_t>(number));
    }
    case json::value_t::boolean:
        return value.get<bool>() ? 1u : 0u;
    default:
        // Every other type: the library's type error 302 ("type must be number, but is ...").
        return value.get<uint32_t>();
    }
}

// The member of an object, or null when absent. A value that is not an object is the
// library's type error 306, as `value()` reports it.
const json* member(const json& object, const char* name) {
    // find() on a non-object returns end(), so without this test a wrongly typed value would pass
    // for an object whose members are all absent.
    if (!object.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + object.type_name(),
                                       &object);
    }
    const auto found = object.find(name);
    // A member present with the value null gives a pointer to that null, not nullptr, so it does
    // not take the absent member's default.
    return found == object.end() ? nullptr : &*found;
}

// An absent member gives an empty text; a present one that is not a string, null included, throws
// the library's type error.
std::string readString(const json* value) {
    return value != nullptr ? value->get<std::string>() : std::string();
}

std::string slashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

template <typename Filter, typename Value>
Value resolveThroughFilters(const std::vector<Filter>& filters, Value Filter::*field, std::string_view path,
                            Value result) {
    for (const Filter& filter : filters) {
        if (matchWildcard(filter.wildcard, path)) result = filter.*field;
    }
    return result;
}

} // namespace

const char* toText(ReplacementAutoPath value) {
    return textOf(AutoPathTexts, static_cast<uint32_t>(value));
}
const char* toText(ReplacementOperation value) {
    return textOf(OperationTexts, static_cast<uint32_t>(value));
}
const char* toText(ReplacementShift value) {
    return textOf(ShiftTexts, static_cast<uint32_t>(value));
}

// Compares bytes, with case significant, and the whole path has to match. There is a single
// backtracking point: star is the latest '*' and mark the path position where its run ends. For
// "a*bc" and "abxbc" the run starts empty, "b" matches but "c" meets "x"; the run then grows to
// "bx" and "bc" matches the rest.
bool matchWildcard(std::string_view pattern, std::string_view path) {
    const size_t m = pattern.size();
    const size_t n = path.size();
    if (m == 1 && pattern[0] == '*') return true;
    size_t p = 0;
    size_t s = 0;
    size_t star = std::string_view::npos;
    size_t mark = 0;
    while (s < n) {
        if (p < m && (pattern[p] == '?' || pattern[p] == path[s])) {
            p++;
            s++;
            continue;
        }
        if (p < m && pattern[p] == '*') {
            star = p;
            mark = s;
            p++;
        } else if (star != std::string_view::npos) {
            // Lengthens the run by a byte and retries what follows the '*'. Earlier stars need no
            // retry, as a longer run here covers whatever they could give up.
            mark++;
            s = mark;
            p = star + 1;
        } else {
            return false;
        }
        // After a '*', positions whose byte differs from the literal that follows it can only
        // fail and move the mark on: go straight to the next one that has it.
        if (p < m && pattern[p] != '?' && pattern[p] != '*' && s < n) {
            const void* next = std::memchr(path.data() + s, pattern[p], n - s);
            if (next == nullptr) return false;
            s = mark = static_cast<size_t>(static_cast<const char*>(next) - path.data());
        }
    }
    // The path is used up, so the rest of the pattern must be stars: "ab*" accepts "ab", "ab?"
    // does not.
    while (p < m && pattern[p] == '*')
        p++;
    return p == m;
}

// ---------------------------------------------------------------------------------------
// Hash texts.

std::string ReplacementDatabase::hashToString(uint64_t hash) {
    // Sixteen digits and the terminator; zero padding fixes the width, so 0x1F becomes
    // "000000000000001f".
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
    return text;
}

std::string ReplacementDatabase::hashToString(uint32_t hash) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08" PRIx32, hash);
    return text;
}

// Reads as far as the hexadecimal digits go and ignores the rest; a text without digits gives 0.
// Letter case, leading zeros and a "0x" prefix make no difference, so "0x1F" and "001f" give the
// same hash.
uint64_t ReplacementDatabase::stringToHash(std::string_view text) {
    // strtoull with base 16, without its locale and errno.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // "0x" counts as a prefix only when a hexadecimal digit follows it.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit(text[i + 2]) >= 0) {
        i += 2;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; i < n; i++) {
        const int d = digit(text[i]);
        if (d < 0) break;
        // Tested before the shift, since a value above 2^60 - 1 would lose its top bits. Sixteen
        // significant digits fit, a seventeenth sets the flag, and leading zeros do not count.
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) overflow = true;
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    // Overflow takes precedence over the sign; otherwise a minus negates modulo 2^64, so "-1"
    // gives all bits set.
    if (overflow) return std::numeric_limits<uint64_t>::max();
    return negative ? (~value + 1) : value;
}

// ---------------------------------------------------------------------------------------
// The index and the entries.

void ReplacementDatabase::buildHashIndex() {
    // Starts afresh because the values are positions, which go stale once the list is replaced,
    // reordered or shortened.
    hashToTextureIndex.clear();
    for (size_t i = 0; i < textures.size(); i++) {
        const std::string& text = textures[i].hashes.lumo;
        if (text.empty()) continue;
        // When two entries share a hash, lookups find the later one; the earlier stays in the list
        // and is still written.
        hashToTextureIndex[stringToHash(text)] = static_cast<uint32_t>(i);
    }
}

// An entry with a known hash is overwritten whole and in place, so positions returned earlier stay
// valid; otherwise the texture is appended and indexed.
uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const uint64_t hash = stringToHash(texture.hashes.lumo);
    const auto found = hashToTextureIndex.find(hash);
    if (found != hashToTextureIndex.end()) {
        textures[found->second] = texture;
        return found->second;
    }
    const uint32_t index = static_cast<uint32_t>(textures.size());
    hashToTextureIndex[hash] = index;
    textures.push_back(texture);
    return index;
}

// Returns a copy; an unknown hash gives a default-constructed entry rather than an error.
ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
    const auto found = hashToTextureIndex.find(hash);
    return found != hashToTextureIndex.end() ? textures[found->second] : ReplacementTexture();
}

ReplacementTexture ReplacementDatabase::getReplacement(const std::string& hashText) const {
    return getReplacement(stringToHash(hashText));
}

// The configured default is the starting value that matching filters override. The result can
// still be Auto when the deciding filter or the default says so. The path is matched as given,
// without converting backslashes.
ReplacementOperation ReplacementDatabase::resolveOperation(std::string_view path,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    return resolveThroughFilters(operationFilters, &ReplacementOperationFilter::operation, path,
                                 configuration.defaultOperation);
}

ReplacementShift ReplacementDatabase::resolveShift(std::string_view path, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    return resolveThroughFilters(shiftFilters, &ReplacementShiftFilter::shift, path,
                                 configuration.defaultShift);
}

// ---------------------------------------------------------------------------------------
// Reading.

void from_json(const json& value, ReplacementConfiguration& configuration) {
    const json* version = member(value, "configurationVersion");
    configuration.configurationVersion = version != nullptr ? readNumber(*version) : 1;
    const json* autoPath = member(value, "autoPath");
    configuration.autoPath = autoPath != nullptr
                                 ? readEnumeration<ReplacementAutoPath>(*autoPath, AutoPathTexts)
                                 : ReplacementAutoPath::Lumo;
    const json* operation = member(value, "defaultOperation");
    configuration.defaultOperation = operation != nullptr
                                         ? readEnumeration<ReplacementOperation>(*operation, OperationTexts)
                                         : ReplacementOperation::Stream;
    const json* shift = member(value, "defaultShift");
    if (shift != nullptr) {
        configuration.defaultShift = readEnumeration<ReplacementShift>(*shift, ShiftTexts);
    } else {
        // Databases below version 3 that name no shift get None, later ones Half. One without a
        // version counts as 1 and gets None, which is why the version is read first.
        configuration.defaultShift =
            configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
    }
    const json* hashVersion = member(value, "hashVersion");
    configuration.hashVersion = hashVersion != nullptr ? readNumber(*hashVersion) : 1;
}

void from_json(const json& value, ReplacementHashes& hashes) {
    const json* lumo = member(value, "lumo");
    const json* legacy = member(value, "lumov1");
    // The older member name is consulted when "lumo" is absent; a "lumo" that is present but empty
    // still wins.
    hashes.lumo = lumo != nullptr ? readString(lumo) : readString(legacy);
    hashes.rice = readString(member(value, "rice"));
}

void from_json(const json& value, ReplacementTexture& texture) {
    texture.path = readString(member(value, "path"));
    const json* hashes = member(value, "hashes");
    texture.hashes = hashes != nullptr ? hashes->get<ReplacementHashes>() : ReplacementHashes();
    const json* operation = member(value, "operation");
    // Absent and unrecognised differ: an absent operation is Auto and leaves the choice to the
    // filters, while an unknown text reads as the first row, preload, and bypasses them.
    texture.operation = operation != nullptr
                            ? readEnumeration<ReplacementOperation>(*operation, OperationTexts)
                            : ReplacementOperation::Auto;
    const json* shift = member(value, "shift");
    texture.shift =
        shift != nullptr ? readEnumeration<ReplacementShift>(*shift, ShiftTexts) : ReplacementShift::Auto;
}

void from_json(const json& value, ReplacementOperationFilter& filter) {
    // Stored with forward slashes, so a pattern written with backslashes matches paths that use
    // '/'.
    filter.wildcard = slashes(readString(member(value, "wildcard")));
    const json* operation = member(value, "operation");
    filter.operation = operation != nullptr
                           ? readEnumeration<ReplacementOperation>(*operation, OperationTexts)
                           : ReplacementOperation::Stream;
}

void from_json(const json& value, ReplacementShiftFilter& filter) {
    filter.wildcard = slashes(readString(member(value, "wildcard")));
    const json* shift = member(value, "shift");
    filter.shift =
        shift != nullptr ? readEnumeration<ReplacementShift>(*shift, ShiftTexts) : ReplacementShift::Half;
}

void from_json(const json& value, ReplacementDatabase& database) {
    const json* configuration = member(value, "configuration");
    database.configuration = configuration != nullptr ? configuration->get<ReplacementConfiguration>()
                                                      : ReplacementConfiguration();

    const json* textures = member(value, "textures");
    database.textures = textures != nullptr ? textures->get<std::vector<ReplacementTexture>>()
                                            : std::vector<ReplacementTexture>();
    const json* operationFilters = member(value, "operationFilters");
    database.operationFilters = operationFilters != nullptr
                                    ? operationFilters->get<std::vector<ReplacementOperationFilter>>()
                                    : std::vector<ReplacementOperationFilter>();
    const json* shiftFilters = member(value, "shiftFilters");
    database.shiftFilters = shiftFilters != nullptr ? shiftFilters->get<std::vector<ReplacementShiftFilter>>()
                                                    : std::vector<ReplacementShiftFilter>();
    const json* extraFiles = member(value, "extraFiles");
    database.extraFiles =
        extraFiles != nullptr ? extraFiles->get<std::vector<std::string>>() : std::vector<std::string>();

    database.buildHashIndex();
    // Comes after the configuration is read, as the version in the text decides the default shift.
    // That choice now lives in defaultShift, so a version 1 database keeps None when saved as
    // version 3.
    database.configuration.configurationVersion = 3;
}

// ---------------------------------------------------------------------------------------
// Writing. The library's objects keep their members in byte order of the names.

void to_json(json& value, const ReplacementConfiguration& configuration) {
    value = json::object();
    // defaultShift is written out below, so stamping version 3 does not change the shift a reader
    // gets.
    value["configurationVersion"] = 3u;
    value["autoPath"] = toText(configuration.autoPath);
    value["defaultOperation"] = toText(configuration.defaultOperation);
    value["defaultShift"] = toText(configuration.defaultShift);
    value["hashVersion"] = configuration.hashVersion;
}

void to_json(json& value, const ReplacementHashes& hashes) {
    value = json::object();
    value["lumo"] = hashes.lumo;
    value["rice"] = hashes.rice;
}

void to_json(json& value, const ReplacementTexture& texture) {
    value = json::object();
    value["path"] = texture.path;
    value["hashes"] = texture.hashes;
    // Auto is left out, since an absent member reads back as Auto.
    if (texture.operation != ReplacementOperation::Auto) value["operation"] = toText(texture.operation);
    if (texture.shift != ReplacementShift::Auto) value["shift"] = toText(texture.shift);
}

void to_json(json& value, const ReplacementOperationFilter& filter) {
    value = json::object();
    value["wildcard"] = filter.wildcard;
    // Written even for Auto, because an absent operation in a filter reads back as stream.
    value["operation"] = toText(filter.operation);
}

void to_json(json& value, const ReplacementShiftFilter& filter) {
    value = json::object();
    value["wildcard"] = filter.wildcard;
    value["shift"] = toText(filter.shift);
}

void to_json(json& value, const ReplacementDatabase& database) {
    value = json::object();
    value["configuration"] = database.configuration;
    // Starting from an array writes an empty list as [], where a default json value would give
    // null.
    value["textures"] = json::array();
    for (const ReplacementTexture& texture : database.textures)
        value["textures"].push_back(texture);
    value["operationFilters"] = json::array();
    for (const ReplacementOperationFilter& filter : database.operationFilters) {
        value["operationFilters"].push_back(filter);
    }
    value["shiftFilters"] = json::array();
    for (const ReplacementShiftFilter& filter : database.shiftFilters)
        value["shiftFilters"].push_back(filter);
    value["extraFiles"] = json::array();
    for (const std::string& file : database.extraFiles)
        value["extraFiles"].push_back(file);
}

std::string databaseToText(const ReplacementDatabase& database) {
    json value;
    to_json(value, database);
    // Indents by four spaces; the library throws here if a string is not valid UTF-8.
    std::string text = value.dump(4);
    text += '\n';
    return text;
}

} // namespace Lumo
