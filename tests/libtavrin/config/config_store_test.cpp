/*
 * Exercises the option store of tavrin::config through its public calls, with no file access and
 * no state shared between tests. Many tests start from make_config, which builds a three-option
 * store with or without confirmation. They then set values and look at three results: the current
 * and temporary values, the callbacks run, and the queue of pending updates that records what
 * changed per option. That queue grows until it is cleared, so the order of calls within a test
 * decides what the later expectations see.
 */
#include "tavrin/config.hpp"

#include <gtest/gtest.h>

using namespace tavrin::config;

namespace {

// One recorded callback run. The tests fill it with a braced list in callback order, so new_value
// must stay ahead of old_value: both have the same type and a swap would still compile.
struct Call {
    ConfigValue new_value;
    ConfigValue old_value;
    OptionChangeKind kind;
};

// Each choice is its stored number, its key and its label. The values equal the positions here, so
// these tests cannot tell a lookup by value from one by position.
std::vector<ConfigOptionEnumOption> aa_choices() {
    return {{0, "None", "None"}, {1, "MSAA2X", "2x"}, {2, "MSAA4X", "4x"}};
}

// Three options: an enumeration, a number and a bool.
Config make_config(bool confirm) {
    // The order of the three calls below fixes the indices used by the tests: aa is 0, rate is 1
    // and vsync is 2. With confirm set, a new value stays temporary until it is committed.
    Config config("Graphics", "graphics", confirm);
    config.add_enum_option("aa", "Anti-aliasing", "", aa_choices(), 0);
    config.add_number_option("rate", "Rate", "", 20, 360, 1, 0, false, 60);
    config.add_bool_option("vsync", "VSync", "", true);
    return config;
}

// Returns a copy of the first entry queued for the option, relying on the queue to gather an
// option's kinds in a single entry.
std::vector<OptionUpdateKind> kinds_for(const Config& config, size_t index) {
    for (const auto& entry : config.get_pending_updates()) {
        if (entry.option_index == index) return entry.kinds;
    }
    // An option with nothing queued gives an empty list, so a comparison with an expected kind
    // fails normally instead of throwing.
    return {};
}

} // namespace

TEST(ConfigStore, FreshOptionsHoldTheirDefaults) {
    Config config = make_config(false);
    // The cast selects the unsigned alternative of the variant. A value held as another type
    // compares unequal even when the number is the same.
    EXPECT_EQ(config.get_option_value("aa"), ConfigValue(uint32_t(0)));
    EXPECT_EQ(config.get_option_value("rate"), ConfigValue(60.0));
    EXPECT_EQ(config.get_option_value("vsync"), ConfigValue(true));
    // Value lookups by an unknown id give an empty value, whereas get_option and get_option_by_id
    // throw.
    EXPECT_EQ(config.get_option_value("missing"), ConfigValue());
    EXPECT_EQ(config.get_option_default_value("missing"), ConfigValue());
    EXPECT_FALSE(config.has_pending_changes());
    EXPECT_EQ(config.get_file_name(), "graphics.json");
    // These two pin the order of the variant's alternatives: empty comes first and bool has index
    // 4.
    EXPECT_EQ(ConfigValue().index(), 0u);
    EXPECT_EQ(ConfigValue(true).index(), 4u);
}

TEST(ConfigStore, LookupFailuresThrowWithTheirTexts) {
    Config config = make_config(false);
    try {
        // With three options the valid indices are 0 to 2, so 3 is the first one out of range.
        config.get_option(3);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option index out of range: 3");
    }
    try {
        config.get_option_by_id("nope");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option ID not found: nope");
    }
    EXPECT_EQ(config.get_option(2).id, "vsync");
}

TEST(ConfigStore, ConfirmationMarksAndRevertsPendingChanges) {
    Config config = make_config(true);
    std::vector<Call> calls;
    config.add_option_change_callback("rate", [&](ConfigValue n, ConfigValue o, OptionChangeKind k) {
        calls.push_back({n, o, k});
    });

    // Under confirmation only the temporary value moves to 120; the current one stays 60, and the
    // callback reports the change as Pending.
    config.set_option_value("rate", 120.0);
    EXPECT_TRUE(config.has_pending_changes());
    EXPECT_EQ(config.get_option_value("rate"), ConfigValue(60.0));
    EXPECT_EQ(config.get_temp_option_value("rate"), ConfigValue(120.0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, OptionChangeKind::Pending);

    // Pending means different from the current value, not merely touched, so returning to 60
    // removes the mark without a commit or revert.
    config.set_option_value("rate", 60.0); // back to the current value
    EXPECT_FALSE(config.has_pending_changes());

    config.set_option_value("rate", 90.0);
    config.set_option_value("vsync", false);
    // Emptying the queue first makes the entries counted below come from the revert alone.
    config.clear_pending_updates();
    config.revert_pending();
    EXPECT_FALSE(config.has_pending_changes());
    EXPECT_EQ(config.get_temp_option_value("rate"), ConfigValue(60.0));
    EXPECT_EQ(config.get_temp_option_value("vsync"), ConfigValue(true));
    // The revert queues a Value update for all three options in index order, including aa, which
    // was never changed.
    ASSERT_EQ(config.get_pending_updates().size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(config.get_pending_updates()[i].option_index, i);
        EXPECT_EQ(config.get_pending_updates()[i].kinds, std::vector{OptionUpdateKind::Value});
    }

    config.set_option_value("rate", 144.0);
    // The set above already ran the callback as Pending; dropping that record leaves only the
    // commit's call to count.
    calls.clear();
    config.commit_option("rate");
    EXPECT_EQ(config.get_option_value("rate"), ConfigValue(144.0));
    EXPECT_FALSE(config.has_pending_changes());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].new_value, ConfigValue(144.0));
    EXPECT_EQ(calls[0].old_value, ConfigValue(60.0));
    EXPECT_EQ(calls[0].kind, OptionChangeKind::Current);
}

TEST(ConfigStore, CallbacksRunOnlyForRealChanges) {
    Config config = make_config(false);
    std::vector<Call> calls;
    config.add_option_change_callback("aa", [&](ConfigValue n, ConfigValue o, OptionChangeKind k) {
        calls.push_back({n, o, k});
    });
    // A set to the value already held is no change, so no callback runs; the repeated 2 further
    // down behaves the same way.
    config.set_option_value("aa", uint32_t(0)); // same as the default
    EXPECT_TRUE(calls.empty());
    config.set_option_value("aa", uint32_t(2));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].new_value, ConfigValue(uint32_t(2)));
    EXPECT_EQ(calls[0].old_value, ConfigValue(uint32_t(0)));
    EXPECT_EQ(calls[0].kind, OptionChangeKind::Current);
    config.set_option_value("aa", uint32_t(2));
    EXPECT_EQ(calls.size(), 1u);

    // Unknown ids change nothing.
    config.set_option_value("ghost", true);
    EXPECT_FALSE(config.has_option("ghost"));
    EXPECT_EQ(config.get_option_value("ghost"), ConfigValue());
}

TEST(ConfigStore, DisableAndHideRulesFollowTheSource) {
    Config config = make_config(false);
    // The last argument lists the values of aa that trigger the rule: 2 disables rate, while 1 or
    // 2 hides vsync.
    config.add_option_disable_dependency("rate", "aa", {uint32_t(2)});
    config.add_option_hide_dependency("vsync", "aa", {uint32_t(1), uint32_t(2)});

    config.set_option_value("aa", uint32_t(2));
    EXPECT_TRUE(config.is_option_disabled(1));
    EXPECT_TRUE(config.is_option_hidden(2));
    EXPECT_EQ(kinds_for(config, 1), std::vector{OptionUpdateKind::Disabled});
    EXPECT_EQ(kinds_for(config, 2), std::vector{OptionUpdateKind::Hidden});

    config.set_option_value("aa", uint32_t(1)); // still hidden, now enabled
    EXPECT_FALSE(config.is_option_disabled(1));
    EXPECT_TRUE(config.is_option_hidden(2));
    // The queue was not cleared, so rate has one entry for being disabled and one for being
    // enabled again. The kind says only that the state changed; the new state must be asked from
    // the store.
    EXPECT_EQ(kinds_for(config, 1), (std::vector{OptionUpdateKind::Disabled, OptionUpdateKind::Disabled}));
    // Moving from 2 to 1 stays inside the hide list, so the state does not flip and nothing is
    // added.
    EXPECT_EQ(kinds_for(config, 2), std::vector{OptionUpdateKind::Hidden});

    config.set_option_value("aa", uint32_t(0));
    EXPECT_FALSE(config.is_option_hidden(2));
}

TEST(ConfigStore, DisableRuleQueuesOnceForRepeatedValues) {
    Config config = make_config(true);
    config.add_option_disable_dependency("vsync", "rate", {2.0});
    // Nothing is committed here, yet the rule takes effect: with confirmation on, it follows the
    // temporary value.
    config.set_option_value("rate", 2.0);
    config.set_option_value("rate", 2.0);
    EXPECT_TRUE(config.is_option_disabled(2));
    EXPECT_EQ(kinds_for(config, 2), std::vector{OptionUpdateKind::Disabled});
}

TEST(ConfigStore, PermanentlyHiddenOptionsIgnoreHideRules) {
    Config config("Sound", "sound", false);
    config.add_bool_option("source", "Source", "", false);
    config.add_bool_option("secret", "Secret", "", false, /*hidden=*/true);
    config.add_option_hide_dependency("secret", "source", {false});
    // Going to true and back both leaves and re-enters the rule's value, and neither step may
    // reveal the option or queue an update.
    config.set_option_value("source", true);
    config.set_option_value("source", false);
    EXPECT_TRUE(config.is_option_hidden(1));
    EXPECT_TRUE(config.get_pending_updates().empty());
}

TEST(ConfigStore, PresentationUpdatesGatherPerOptionInOrder) {
    Config config = make_config(false);
    config.set_option_disabled_reason("aa", "Not supported by this device");
    config.set_enum_option_value_disabled("aa", 2, true);
    config.set_option_description("rate", "new text");
    config.set_option_disabled("aa", true);
    // The second identical call adds no kind, which is why Disabled appears once below.
    config.set_option_disabled("aa", true);
    ASSERT_EQ(config.get_pending_updates().size(), 2u);
    EXPECT_EQ(kinds_for(config, 0), (std::vector{OptionUpdateKind::DisabledReason,
                                                 OptionUpdateKind::EnumValues, OptionUpdateKind::Disabled}));
    EXPECT_EQ(kinds_for(config, 1), std::vector{OptionUpdateKind::Description});
    EXPECT_EQ(config.get_option_disabled_reason(0), "Not supported by this device");
    EXPECT_TRUE(config.is_enum_option_value_disabled(0, 2));
    EXPECT_FALSE(config.is_enum_option_value_disabled(0, 1));
    EXPECT_EQ(config.get_option(1).description, "new text");
}

TEST(ConfigStore, EnumChoiceLookups) {
    ConfigOptionEnum e{aa_choices(), 0};
    // Keys match without regard to case but only as a whole, so msaa2 does not find MSAA2X.
    ASSERT_TRUE(e.find_option_from_key("msaa2x"));
    EXPECT_EQ(e.find_option_from_key("msaa2x")->value, 1u);
    EXPECT_FALSE(e.find_option_from_key("msaa2"));
    EXPECT_EQ(e.find_option_from_value(2)->key, "MSAA4X");
    EXPECT_FALSE(e.find_option_from_value(7));
    // A new choice needs both an unused key and an unused value: none clashes with None despite
    // its case, and 1 is already taken.
    EXPECT_FALSE(e.can_add_option("none", 9));
    EXPECT_FALSE(e.can_add_option("Other", 1));
    EXPECT_TRUE(e.can_add_option("Other", 9));
    EXPECT_TRUE(ConfigOptionEnum{}.can_add_option("x", 0));
}

TEST(ConfigStore, BoolWords) {
    for (const char* yes : {"true", "TRUE", "On", "yes", "YeS"})
        EXPECT_TRUE(parse_bool_word(yes)) << yes;
    // Anything but the accepted words is false rather than an error; 1 is not accepted and
    // surrounding spaces are not trimmed.
    for (const char* no : {"", "false", "off", "no", "1", "y", "truee", " true"}) {
        EXPECT_FALSE(parse_bool_word(no)) << no;
    }
}

TEST(ConfigStore, MismatchedOptionRecordIsRejected) {
    Config config("x", "x", false);
    // The declared type says Bool while the variant holds a string record, so the add must throw
    // instead of storing the mismatch.
    ConfigOption bad{"id", "name", "", false, ConfigOptionType::Bool, ConfigOptionString{"text"}};
    EXPECT_THROW(config.add_option(bad), std::bad_variant_access);
}

TEST(ConfigStore, SchemaIsAPlainValue) {
    Config config = make_config(false);
    config.add_option_disable_dependency("rate", "aa", {uint32_t(2)});
    ConfigSchema copy = config.get_config_schema();
    config.set_option_description("aa", "changed");
    EXPECT_EQ(copy.options.size(), 3u);
    EXPECT_EQ(copy.options[0].description, "");
    EXPECT_EQ(copy.options_by_id.at("vsync"), 2u);
    // Dependents are keyed by the source option's index: aa (0) leads to the set holding rate (1).
    EXPECT_EQ(copy.disable_dependencies.dependents.at(0), std::set<size_t>{1});

    Config moved = std::move(config);
    EXPECT_EQ(moved.get_option(0).description, "changed");
}
